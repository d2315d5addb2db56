// Compiled for AVX-512F by function attributes only, so the rest of the
// program runs on any x86-64 processor.
#include "crypto/sha3/keccakf_x8_avx512.h"

#include "crypto/sha3/keccakf_tables.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>
#include <utility>

#define KORTAN_AVX512 __attribute__((target("avx512f"), always_inline)) inline

namespace sha3 {
namespace {

// The rotation count must be an immediate, hence a template argument.
template <int N>
KORTAN_AVX512 __m512i rotl(__m512i x) {
  if constexpr (N == 0) {
    return x;
  } else {
    // The zero-masking form with every lane selected: the plain intrinsic
    // trips GCC 12's uninitialized-value warning on its undefined source.
    return _mm512_maskz_rol_epi64(static_cast<__mmask8>(0xFF), x, N);
  }
}

KORTAN_AVX512 __m512i xor3(__m512i a, __m512i b, __m512i c) {
  return _mm512_ternarylogic_epi64(a, b, c, 0x96);
}

// rho and pi for every lane, each with its own immediate.
template <size_t... I>
KORTAN_AVX512 void RhoPi(const __m512i* a, const __m512i* d, __m512i* b,
                         std::index_sequence<I...>) {
  ((b[kPi[I]] = rotl<kRho[I]>(_mm512_xor_si512(a[I], d[I % 5]))), ...);
}

}  // namespace

__attribute__((target("avx512f"))) void KeccakF1600x8Avx512(StatesX8& st) {
  __m512i a[25];
  for (int i = 0; i < 25; ++i) a[i] = _mm512_load_si512(st.lanes[i]);
  for (int round = 0; round < 24; ++round) {
    __m512i c[5], d[5], b[25];
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) c[x] = xor3(xor3(a[x], a[x + 5], a[x + 10]), a[x + 15], a[x + 20]);
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) d[x] = _mm512_xor_si512(c[(x + 4) % 5], rotl<1>(c[(x + 1) % 5]));
    RhoPi(a, d, b, std::make_index_sequence<25>());
#pragma GCC unroll 5
    for (int y = 0; y < 25; y += 5) {
#pragma GCC unroll 5
      for (int x = 0; x < 5; ++x) {
        // b[x] ^ (~b[x+1] & b[x+2]) in one instruction.
        a[y + x] =
            _mm512_ternarylogic_epi64(b[y + x], b[y + (x + 1) % 5], b[y + (x + 2) % 5], 0xD2);
      }
    }
    a[0] =
        _mm512_xor_si512(a[0], _mm512_set1_epi64(static_cast<long long>(kRoundConstants[round])));
  }
  for (int i = 0; i < 25; ++i) _mm512_store_si512(st.lanes[i], a[i]);
}

}  // namespace sha3

#endif  // __x86_64__
