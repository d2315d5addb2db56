// Test helper: one seeding step of eight chains through the lane code, as
// full 64-bit chain values: out[l] = seedrand(x[l]) ^ mix[l].
#pragma once

#include <cstdint>

#include "cpu/fast/seed_chain.h"

namespace trovdet::fast {

template <class V>
void StepLanes(const int64_t* x, const int64_t* mix, bool ulvar, int64_t* out) {
  alignas(64) uint64_t in[8], s[8], lo[8], hi[8];
  for (int l = 0; l < 8; l++) {
    in[l] = static_cast<uint64_t>(x[l]);
    s[l] = static_cast<uint64_t>(mix[l]);
  }
  typename V::I L, hs;
  SplitChain<V>(V::load(in), L, hs);
  const Mix<V> m = MixFor<V>(V::load(s), ulvar);
  SeedStep<V>(L, hs, m, MakeStepConsts<V>());
  V::store(lo, L);
  V::store(hi, hs);
  for (int l = 0; l < 8; l++) out[l] = static_cast<int64_t>((hi[l] << 48) | lo[l]);
}

// The AVX-512 instance (step_testutil_avx512.cc); call only when usable.
void StepAvx512(const int64_t* x, const int64_t* mix, bool ulvar, int64_t* out);

}  // namespace trovdet::fast
