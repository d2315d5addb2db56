#include "checks.h"

#include <algorithm>
#include <cstring>

#include "last_error.h"

namespace trovdet {

int64_t checkBatch(uintptr_t hashes, int64_t count, int64_t ulvar, uintptr_t diags,
                   uintptr_t signs) {
  if (count < 0) return fail("trov_factor_batch: negative count " + std::to_string(count));
  if (ulvar != 0 && ulvar != 1)
    return fail("trov_factor_batch: era flag must be 0 or 1, got " + std::to_string(ulvar));
  if (count > 0 && (hashes == 0 || diags == 0 || signs == 0))
    return fail("trov_factor_batch: null buffer");
  return 0;
}

int64_t copyName(const std::string& name, uintptr_t buf, int64_t len) {
  if (buf == 0 || len < 1) return fail("trov_device_name: no room for the name");
  const size_t n = std::min(name.size(), static_cast<size_t>(len - 1));
  char* out = reinterpret_cast<char*>(buf);
  std::memcpy(out, name.data(), n);
  out[n] = '\0';
  return 0;
}

}  // namespace trovdet
