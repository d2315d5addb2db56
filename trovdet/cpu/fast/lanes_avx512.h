// Eight-lane vector operations on AVX-512 (F, DQ, VL, IFMA): one zmm register
// per vector for the integer work, and two ymm halves per vector for the
// floating-point factorisation. Include only in a translation unit whose code
// runs after the run-time check for these features, with the target enabled
// around it.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace trovdet::fast {

struct Avx512HalfLanes;

struct Avx512Lanes {
  static constexpr int kLanes = 8;
  using Factor = Avx512HalfLanes;  // the lanes the factorisation runs on
  using Move = Avx512Lanes;        // the lanes row interchanges move doubles with
  using I = __m512i;
  using D = __m512d;
  using K = __mmask8;

  static I set1(uint64_t x) { return _mm512_set1_epi64(static_cast<long long>(x)); }
  static D set1d(double x) { return _mm512_set1_pd(x); }
  static I load(const void* p) { return _mm512_load_si512(p); }
  static void store(void* p, I a) { _mm512_store_si512(p, a); }

  static I add(I a, I b) { return _mm512_add_epi64(a, b); }
  static I sub(I a, I b) { return _mm512_sub_epi64(a, b); }
  static I and_(I a, I b) { return _mm512_and_si512(a, b); }
  static I xor_(I a, I b) { return _mm512_xor_si512(a, b); }
  static I maxU(I a, I b) { return _mm512_max_epu64(a, b); }
  template <int n>
  static I sll(I a) {
    return _mm512_slli_epi64(a, n);
  }
  template <int n>
  static I srl(I a) {
    return _mm512_srli_epi64(a, n);
  }
  template <int n>
  static I srai(I a) {
    return _mm512_srai_epi64(a, n);
  }
  static I lo52(I acc, I b, I c) { return _mm512_madd52lo_epu64(acc, b, c); }
  static I hi52(I acc, I b, I c) { return _mm512_madd52hi_epu64(acc, b, c); }
  // Ternary-logic tables over (A, B, C) = (0xF0, 0xCC, 0xAA).
  static I andXor(I a, I m, I x) { return _mm512_ternarylogic_epi64(a, m, x, 0x6A); }
  static I xorAnd(I a, I x, I m) { return _mm512_ternarylogic_epi64(a, x, m, 0x28); }
  static I xor3(I a, I b, I c) { return _mm512_ternarylogic_epi64(a, b, c, 0x96); }
  static K testBits(I a, I m) { return _mm512_test_epi64_mask(a, m); }
  static K signs(I a) { return _mm512_movepi64_mask(a); }
  static K eq(I a, I b) { return _mm512_cmpeq_epi64_mask(a, b); }
  static K geU(I a, I b) { return _mm512_cmpge_epu64_mask(a, b); }
  static I addIf(I a, K k, I b) { return _mm512_mask_add_epi64(a, k, a, b); }
  static I select(K k, I a, I b) { return _mm512_mask_blend_epi64(k, a, b); }
  // The double of each lane's integer 0..7: a table lookup, which keeps the
  // matrix generation free of floating-point instructions.
  static D smallToDouble(I a) {
    return _mm512_permutexvar_pd(a, _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7));
  }

  static D loadd(const double* p) { return _mm512_load_pd(p); }
  static void stored(double* p, D a) { _mm512_store_pd(p, a); }
  static D abs(D a) { return _mm512_abs_pd(a); }
  static D mul(D a, D b) { return _mm512_mul_pd(a, b); }
  static D subd(D a, D b) { return _mm512_sub_pd(a, b); }
  static D div(D a, D b) { return _mm512_div_pd(a, b); }
  static K gt(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
  static K ge(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
  static K eqd(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
  static D selectd(K k, D a, D b) { return _mm512_mask_blend_pd(k, a, b); }
  // In the lanes of k, the double `offsets` bytes past p (else a's lane);
  // and a's lane stored there.
  static D gatherIf(D a, K k, I offsets, const D* p) {
    return _mm512_mask_i64gather_pd(a, k, offsets, p, 1);
  }
  static void scatterIf(D* p, K k, I offsets, D a) {
    _mm512_mask_i64scatter_pd(p, k, offsets, a, 1);
  }
};

// The same eight lanes with the doubles as two 256-bit halves, in the same
// 64-byte layout, for the factorisation. After 512-bit floating-point
// arithmetic this processor was measured to run the seeding chain about 5%
// slower for a few milliseconds (whatever the length of the floating-point
// work); 256-bit arithmetic leaves the chain's speed alone, which more than
// pays for the doubled instruction count.
struct Avx512HalfLanes : Avx512Lanes {
  // May alias: the build writes the matrices as __m512d.
  struct __attribute__((may_alias, aligned(64))) D {
    __m256d lo, hi;  // lanes 0..3 and 4..7
  };
  using Factor = Avx512HalfLanes;
  // Interchanges move doubles with 512-bit gathers and scatters: moves are
  // not arithmetic, and take half the instructions.
  using Move = Avx512Lanes;

  static D set1d(double x) { return {_mm256_set1_pd(x), _mm256_set1_pd(x)}; }
  static D loadd(const double* p) { return {_mm256_load_pd(p), _mm256_load_pd(p + 4)}; }
  static void stored(double* p, D a) {
    _mm256_store_pd(p, a.lo);
    _mm256_store_pd(p + 4, a.hi);
  }
  static D abs(D a) {
    const __m256d m = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    return {_mm256_and_pd(a.lo, m), _mm256_and_pd(a.hi, m)};
  }
  static D mul(D a, D b) { return {_mm256_mul_pd(a.lo, b.lo), _mm256_mul_pd(a.hi, b.hi)}; }
  static D subd(D a, D b) { return {_mm256_sub_pd(a.lo, b.lo), _mm256_sub_pd(a.hi, b.hi)}; }
  static D div(D a, D b) { return {_mm256_div_pd(a.lo, b.lo), _mm256_div_pd(a.hi, b.hi)}; }
  template <int cmp>
  static K compare(D a, D b) {
    return static_cast<K>((_mm256_cmp_pd_mask(a.lo, b.lo, cmp) & 0xF) |
                          (_mm256_cmp_pd_mask(a.hi, b.hi, cmp) << 4));
  }
  static K gt(D a, D b) { return compare<_CMP_GT_OQ>(a, b); }
  static K ge(D a, D b) { return compare<_CMP_GE_OQ>(a, b); }
  static K eqd(D a, D b) { return compare<_CMP_EQ_OQ>(a, b); }
  static D selectd(K k, D a, D b) {
    return {_mm256_mask_blend_pd(k & 0xF, a.lo, b.lo), _mm256_mask_blend_pd(k >> 4, a.hi, b.hi)};
  }
};

static_assert(sizeof(Avx512HalfLanes::D) == sizeof(Avx512Lanes::D));

}  // namespace trovdet::fast
