// The CPU backend: one device, the host processor. A batch is spread over a
// persistent pool with one thread per hardware thread, in groups of hashes
// that the fast kernel builds and factorises together, bit for bit as the
// CPU determinant does.
#include <algorithm>
#include <string>
#include <thread>

#include "brask/qd/matrix.h"
#include "common/platform/memory.h"
#include "cpu/fast/kernel.h"
#include "cpu_name.h"
#include "pool.h"
#include "search.h"
#include "shared/checks.h"
#include "shared/device_info.h"
#include "shared/last_error.h"
#include "trovdet.h"

namespace trovdet {
namespace {

int HardwareThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

// Started on first use and never stopped: its threads outlive any caller.
Pool& pool() {
  static Pool* p = new Pool(HardwareThreads());
  return *p;
}

const std::string& deviceName() {
  static const std::string name =
      CpuDeviceName(CpuModelName(), HardwareThreads(), fast::PathName(fast::SelectedPath()));
  return name;
}

int64_t CheckDevice(const char* fn, int64_t index) {
  if (index == 0) return 0;
  return fail(std::string(fn) + ": no device " + std::to_string(index) +
              " (the CPU backend has only device 0)");
}

struct Batch {
  const uint8_t* hashes;
  int64_t count;
  bool ulvar;
  double* diags;
  int32_t* signs;
  fast::Path path;
  int64_t group;  // hashes per pool item
};

// Pool items are groups of the fast kernel; the last one may be short.
void FactorGroups(const void* ctx, int64_t begin, int64_t end, ThreadScratch& scratch) {
  const Batch& b = *static_cast<const Batch*>(ctx);
  const int64_t first = begin * b.group;
  const int64_t last = std::min(end * b.group, b.count);
  fast::FactorSpan(b.path, b.hashes + qd::HashLen * first, last - first, b.ulvar,
                   b.diags + qd::MatrixDim * first, b.signs + first, scratch.workspace);
}

}  // namespace
}  // namespace trovdet

using namespace trovdet;

extern "C" {

int64_t trov_device_count(void) {
  ClearError();
  return 1;
}

int64_t trov_set_device(int64_t index) {
  return guarded("trov_set_device", [&]() -> int64_t {
    if (CheckDevice("trov_set_device", index) != 0) return -1;
    pool();  // start the workers now rather than inside the first batch
    return 0;
  });
}

int64_t trov_device_name(int64_t index, uintptr_t buf, int64_t len) {
  return guarded("trov_device_name", [&]() -> int64_t {
    if (CheckDevice("trov_device_name", index) != 0) return -1;
    return CopyName(deviceName(), buf, len);
  });
}

int64_t trov_device_info(int64_t index, uintptr_t info, int64_t size) {
  return guarded("trov_device_info", [&]() -> int64_t {
    if (CheckDevice("trov_device_info", index) != 0) return -1;
    trov_device_record r{};
    SetField(r.backend, "CPU");
    r.kind = TROV_KIND_CPU;
    r.memory = platform::PhysicalMemoryBytes();
    return PutInfo(r, info, size);
  });
}

int64_t trov_last_error(void) { return ErrorAddress(); }

int64_t trov_factor_batch(uintptr_t hashes, int64_t count, int64_t ulvar, uintptr_t diags,
                          uintptr_t signs) {
  return guarded("trov_factor_batch", [&]() -> int64_t {
    if (CheckBatch(hashes, count, ulvar, diags, signs) != 0) return -1;
    const fast::Path path = fast::SelectedPath();
    const Batch b{reinterpret_cast<const uint8_t*>(hashes),
                  count,
                  ulvar == 1,
                  reinterpret_cast<double*>(diags),
                  reinterpret_cast<int32_t*>(signs),
                  path,
                  fast::GroupSize(path)};
    // One group per item: a group is long enough that handing them out one
    // at a time costs nothing, and the threads finish together.
    pool().run((count + b.group - 1) / b.group, FactorGroups, &b, 1);
    return 0;
  });
}

#ifndef TROVDET_NO_SEARCH
int64_t trov_search_batch(uintptr_t job, int64_t start, int64_t count, uintptr_t cands,
                          int64_t capacity) {
  return guarded("trov_search_batch", [&]() -> int64_t {
    if (CheckSearch(job, start, count, cands, capacity) != 0) return -1;
    if (count == 0) return 0;
    return search(pool(), *reinterpret_cast<const trov_search_job*>(job),
                  static_cast<uint64_t>(start), count, reinterpret_cast<trov_candidate*>(cands),
                  capacity);
  });
}
#endif  // TROVDET_NO_SEARCH

}  // extern "C"
