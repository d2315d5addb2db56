#include "checks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "kernel/search_nonce.h"
#include "last_error.h"
#include "trovdet.h"

namespace trovdet {

int64_t CheckBatch(uintptr_t hashes, int64_t count, int64_t ulvar, uintptr_t diags,
                   uintptr_t signs) {
  if (count < 0) return fail("trov_factor_batch: negative count " + std::to_string(count));
  if (ulvar != 0 && ulvar != 1)
    return fail("trov_factor_batch: era flag must be 0 or 1, got " + std::to_string(ulvar));
  if (count > 0 && (hashes == 0 || diags == 0 || signs == 0))
    return fail("trov_factor_batch: null buffer");
  return 0;
}

int64_t CheckSearch(uintptr_t job, int64_t start, int64_t count, uintptr_t cands,
                    int64_t capacity) {
  const std::string fn = "trov_search_batch: ";
  if (job == 0) return fail(fn + "null job");
  const trov_search_job& j = *reinterpret_cast<const trov_search_job*>(job);
  if (j.blocks < 1 || j.blocks > TROV_SEARCH_MAX_BLOCKS)
    return fail(fn + "blocks must be 1 to " + std::to_string(TROV_SEARCH_MAX_BLOCKS) + ", got " +
                std::to_string(j.blocks));
  if (j.digits < 1 || j.digits > 20)
    return fail(fn + "digits must be 1 to 20, got " + std::to_string(j.digits));
  if (j.digits_at < 0 || j.digits_at + j.digits > j.blocks * TROV_SEARCH_RATE)
    return fail(fn + "digits at " + std::to_string(j.digits_at) + " overrun the tail");
  if (j.ulvar != 0 && j.ulvar != 1)
    return fail(fn + "era flag must be 0 or 1, got " + std::to_string(j.ulvar));
  if (count < 0 || count > INT32_MAX)
    return fail(fn + "count out of range " + std::to_string(count));
  if (capacity < 0) return fail(fn + "negative capacity " + std::to_string(capacity));
  if (capacity > 0 && cands == 0) return fail(fn + "null candidate buffer");
  if (count == 0) return 0;
  const uint64_t first = static_cast<uint64_t>(start);
  const uint64_t last = first + static_cast<uint64_t>(count - 1);
  if (last < first || TrovNonceDigits(first) != j.digits || TrovNonceDigits(last) != j.digits)
    return fail(fn + "nonces " + std::to_string(first) + " to " + std::to_string(last) +
                " do not all have " + std::to_string(j.digits) + " digits");
  return 0;
}

int64_t CopyName(const std::string& name, uintptr_t buf, int64_t len) {
  if (buf == 0 || len < 1) return fail("trov_device_name: no room for the name");
  const size_t n = std::min(name.size(), static_cast<size_t>(len - 1));
  char* out = reinterpret_cast<char*>(buf);
  std::memcpy(out, name.data(), n);
  out[n] = '\0';
  return 0;
}

}  // namespace trovdet
