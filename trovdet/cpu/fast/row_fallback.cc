#include "row_fallback.h"

#include <atomic>

#include "brask/qd/lu_factor.h"
#include "consensus/veskrand/rng_source.h"

namespace trovdet::fast {
namespace {

std::atomic<TamperHook> hookSlot{nullptr};
std::atomic<int64_t> fallbacks{0};

}  // namespace

void SetTamperHook(TamperHook hook) { hookSlot.store(hook); }

TamperHook CurrentTamperHook() { return hookSlot.load(std::memory_order_relaxed); }

int64_t FallbackRows() { return fallbacks.load(); }

void NoteFallback() { fallbacks.fetch_add(1, std::memory_order_relaxed); }

int64_t FullRow(int64_t seed, bool ulvar, const Tamper* tamper, double* elems, int stride) {
  veskrand::rngSource src;
  if (ulvar) {
    src.Seed_UlvarFork(seed);
  } else {
    src.Seed(seed);
  }
  if (tamper != nullptr) src.vec[tamper->word] = tamper->value;
  int64_t cur = 0;
  for (int j = 0; j < qd::MatrixDim; j++) {
    cur = veskrand::int63n(src, veskrand::rngMask);
    elems[j * stride] = static_cast<double>(veskrand::int63n(src, 3));
  }
  return cur;
}

}  // namespace trovdet::fast
