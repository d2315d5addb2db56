// The OpenCL backend: the devices of every OpenCL platform (those with
// doubles first, GPUs before other kinds), the program built from the shared
// kernel source when a device is selected, and a batch run on the calling
// thread's selected device (device 0 until one is selected).
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "opencl/cl_device.h"
#include "shared/checks.h"
#include "shared/device_info.h"
#include "shared/last_error.h"
#include "trovdet.h"

namespace trovdet {
namespace {

using opencl::Runner;

// Built programs by device index, kept for the process's life: building
// takes long, and a thread may come back to a device. Never destroyed: at
// unload the OpenCL driver's own threads may already be gone, and releasing
// its objects then can hang or crash the exit. The process's end frees them.
std::mutex runnersMu;
auto& runners = *new std::map<int64_t, std::unique_ptr<Runner>>;

thread_local Runner* selected = nullptr;

// The device list, or a failure recorded under `fn` (a null list).
const std::vector<opencl::DeviceRef>* devices(const char* fn) {
  // Never destroyed, like the runners.
  static auto& list = *new std::vector<opencl::DeviceRef>;
  static auto& error = *new common::Status;
  static std::once_flag once;
  std::call_once(once, [] {
    const auto cl = opencl::api();
    if (!cl.ok()) {
      error = cl.status();
      return;
    }
    auto found = opencl::ListDevices(**cl);
    if (found.ok()) {
      list = std::move(*found);
    } else {
      error = found.status();
    }
  });
  if (!error.ok()) {
    fail(std::string(fn) + ": " + error.message());
    return nullptr;
  }
  return &list;
}

// Device `index` of the list, or null after recording the failure.
const opencl::DeviceRef* DeviceAt(const char* fn, int64_t index) {
  const auto* list = devices(fn);
  if (list == nullptr) return nullptr;
  if (index < 0 || index >= static_cast<int64_t>(list->size())) {
    fail(std::string(fn) + ": no device " + std::to_string(index) + " (" +
         std::to_string(list->size()) + " OpenCL devices)");
    return nullptr;
  }
  return &(*list)[index];
}

// The runner of device `index`, built on first use; null after recording
// the failure.
Runner* RunnerFor(const char* fn, int64_t index) {
  const opencl::DeviceRef* device = DeviceAt(fn, index);
  if (device == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(runnersMu);
  auto& slot = runners[index];
  if (slot == nullptr) {
    auto made = Runner::create(**opencl::api(), *device);
    if (!made.ok()) {
      fail(std::string(fn) + ": " + made.status().message());
      return nullptr;
    }
    slot = std::move(*made);
  }
  return slot.get();
}

// The calling thread's device: the one it selected, or device 0.
Runner* current(const char* fn) {
  if (selected == nullptr) selected = RunnerFor(fn, 0);
  return selected;
}

}  // namespace
}  // namespace trovdet

using namespace trovdet;

extern "C" {

int64_t trov_device_count(void) {
  return guarded("trov_device_count", []() -> int64_t {
    const auto* list = devices("trov_device_count");
    return list == nullptr ? -1 : static_cast<int64_t>(list->size());
  });
}

int64_t trov_set_device(int64_t index) {
  return guarded("trov_set_device", [&]() -> int64_t {
    Runner* r = RunnerFor("trov_set_device", index);
    if (r == nullptr) return -1;
    selected = r;
    return 0;
  });
}

int64_t trov_device_name(int64_t index, uintptr_t buf, int64_t len) {
  return guarded("trov_device_name", [&]() -> int64_t {
    const opencl::DeviceRef* d = DeviceAt("trov_device_name", index);
    return d == nullptr ? -1 : CopyName(d->name, buf, len);
  });
}

int64_t trov_device_info(int64_t index, uintptr_t info, int64_t size) {
  return guarded("trov_device_info", [&]() -> int64_t {
    const opencl::DeviceRef* d = DeviceAt("trov_device_info", index);
    return d == nullptr ? -1 : PutInfo(opencl::Describe(**opencl::api(), *d), info, size);
  });
}

int64_t trov_last_error(void) { return ErrorAddress(); }

int64_t trov_factor_batch(uintptr_t hashes, int64_t count, int64_t ulvar, uintptr_t diags,
                          uintptr_t signs) {
  return guarded("trov_factor_batch", [&]() -> int64_t {
    if (CheckBatch(hashes, count, ulvar, diags, signs) != 0) return -1;
    if (count == 0) return 0;
    Runner* r = current("trov_factor_batch");
    if (r == nullptr) return -1;
    const common::Status s =
        r->factor(reinterpret_cast<const uint8_t*>(hashes), count, ulvar == 1,
                  reinterpret_cast<double*>(diags), reinterpret_cast<int32_t*>(signs));
    return s.ok() ? 0 : fail("trov_factor_batch: " + s.message());
  });
}

int64_t trov_search_batch(uintptr_t job, int64_t start, int64_t count, uintptr_t cands,
                          int64_t capacity) {
  return guarded("trov_search_batch", [&]() -> int64_t {
    if (CheckSearch(job, start, count, cands, capacity) != 0) return -1;
    if (count == 0) return 0;
    Runner* r = current("trov_search_batch");
    if (r == nullptr) return -1;
    const common::Result<int64_t> found =
        r->search(*reinterpret_cast<const trov_search_job*>(job), static_cast<uint64_t>(start),
                  count, reinterpret_cast<trov_candidate*>(cands), capacity);
    return found.ok() ? *found : fail("trov_search_batch: " + found.status().message());
  });
}

}  // extern "C"
