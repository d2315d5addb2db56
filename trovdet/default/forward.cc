// The default library: the libtrovdet.so (trovdet.dll) that the miner finds
// beside itself. It picks a backend at its first call (default/choose.h)
// and forwards every call to it unchanged, so -device indexes the chosen
// backend's devices; device names carry the backend's label.
#include <cstdio>
#include <cstring>
#include <string>

#include "default/choose.h"
#include "shared/checks.h"
#include "shared/device_info.h"
#include "shared/last_error.h"
#include "trovdet.h"

namespace trovdet::dispatch {
namespace {

// The chosen backend, or null after recording why there is none.
const Backend* backend(const char* fn) {
  const Choice& c = Chosen();
  if (!c.error.empty()) {
    fail(std::string(fn) == "trov_device_count" ? c.error : std::string(fn) + ": " + c.error);
    return nullptr;
  }
  return &c.backend;
}

// A forwarded result: a failure takes the backend's text, so the caller
// reads it from this library's trov_last_error.
int64_t forwarded(const Backend& b, int64_t rc, bool failed) {
  if (failed) fail(LastErrorOf(b));
  return rc;
}

// "CUDA: <name>" unless the backend's name already says which it is, cut
// to the 256 bytes a device name has.
std::string labelled(const Backend& b, const char* name) {
  const std::string prefix = b.label + ":";
  if (std::strncmp(name, prefix.c_str(), prefix.size()) == 0) return name;
  char out[256];
  std::snprintf(out, sizeof out, "%s: %s", b.label.c_str(), name);
  return out;
}

}  // namespace
}  // namespace trovdet::dispatch

using namespace trovdet;
using namespace trovdet::dispatch;

extern "C" {

int64_t trov_device_count(void) {
  return guarded("trov_device_count", []() -> int64_t {
    const Backend* b = backend("trov_device_count");
    if (b == nullptr) return -1;
    const int64_t n = b->count();
    return forwarded(*b, n, static_cast<int32_t>(n) < 0);
  });
}

int64_t trov_set_device(int64_t index) {
  return guarded("trov_set_device", [&]() -> int64_t {
    const Backend* b = backend("trov_set_device");
    if (b == nullptr) return -1;
    const int64_t rc = b->set(index);
    return forwarded(*b, rc, static_cast<int32_t>(rc) != 0);
  });
}

int64_t trov_device_name(int64_t index, uintptr_t buf, int64_t len) {
  return guarded("trov_device_name", [&]() -> int64_t {
    const Backend* b = backend("trov_device_name");
    if (b == nullptr) return -1;
    char name[257] = {};  // a zero byte after the 256 a backend may fill
    const int64_t rc = b->name(index, reinterpret_cast<uintptr_t>(name), 256);
    if (static_cast<int32_t>(rc) != 0) return forwarded(*b, rc, true);
    return CopyName(labelled(*b, name), buf, len);
  });
}

int64_t trov_last_error(void) { return ErrorAddress(); }

int64_t trov_factor_batch(uintptr_t hashes, int64_t count, int64_t ulvar, uintptr_t diags,
                          uintptr_t signs) {
  return guarded("trov_factor_batch", [&]() -> int64_t {
    const Backend* b = backend("trov_factor_batch");
    if (b == nullptr) return -1;
    const int64_t rc = b->factor(hashes, count, ulvar, diags, signs);
    return forwarded(*b, rc, static_cast<int32_t>(rc) != 0);
  });
}

int64_t trov_search_batch(uintptr_t job, int64_t start, int64_t count, uintptr_t cands,
                          int64_t capacity) {
  return guarded("trov_search_batch", [&]() -> int64_t {
    const Backend* b = backend("trov_search_batch");
    if (b == nullptr) return -1;
    if (b->search == nullptr)
      return fail("trov_search_batch: the " + b->label + " backend has no search");
    const int64_t rc = b->search(job, start, count, cands, capacity);
    return forwarded(*b, rc, rc < 0);
  });
}

int64_t trov_device_info(int64_t index, uintptr_t info, int64_t size) {
  return guarded("trov_device_info", [&]() -> int64_t {
    const Backend* b = backend("trov_device_info");
    if (b == nullptr) return -1;
    trov_device_record r{};
    if (b->info != nullptr) {
      const int64_t rc = b->info(index, reinterpret_cast<uintptr_t>(&r), sizeof r);
      if (static_cast<int32_t>(rc) != 0) return forwarded(*b, rc, true);
    }
    SetField(r.backend, b->label);
    return PutInfo(r, info, size);
  });
}

}  // extern "C"
