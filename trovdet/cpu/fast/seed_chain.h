// The seeding step of the matrix random source, rewritten for 52-bit
// multiply-add lanes. A chain value x is kept split as L = x mod 2^48 and
// hs = x >> 48 (arithmetic, -2^15..2^15-1), and one step is
//   y = A*x - 2^48*trunc(x/6)   (mod 2^64), plus 2^48 once when y < 0,
// which equals A*lo - R*hi because 6A + R = 2^48. Only trunc(x/6) mod 2^16
// reaches y, and x = hs*(6q + 4) + L with q = (2^48 - 4)/6, so
//   trunc(x/6) = hs*q + floor((L + 4hs + 5[x<0]) / 6).
// That floor is taken as a constant minus floor(n/6) of the complement
//   n = K1 - L - 4hs + 393211[x<0]   (0 <= n < 2^51),
// where the extra 393216 = 6 * 2^16 per negative x only moves the quotient
// by a multiple of 2^16, and floor(n/6) is an exact multiply-high by
// ceil(2^52/6). The negative-x indicator comes for free from a multiply-high
// of the sign-extended hs. The low 48 bits of y are A*L mod 2^48 alone.
#pragma once

#include <cstdint>

#include "consensus/veskrand/rng_source.h"

namespace trovdet::fast {

inline constexpr uint64_t kLow48 = (uint64_t{1} << 48) - 1;
inline constexpr uint64_t kSeedA = veskrand::seedA;
// q = (2^48 - 4) / 6: 2^48 = 6q + 4.
inline constexpr uint64_t kQ48 = ((uint64_t{1} << 48) - 4) / 6;
// The complement's base N - 1 + 6, N = 6 * 2^46: large enough that n >= 0;
// the extra 6 adds the 1 - N/6 = 1 (mod 2^16) that the high part needs.
inline constexpr uint64_t kCompl = (uint64_t{3} << 47) - 1 + 6;
// Multipliers: -4 mod 2^52; 393212 gives 393211 for a negative hs only.
inline constexpr uint64_t kMinus4 = (uint64_t{1} << 52) - 4;
inline constexpr uint64_t kNegFix = 393212;
// floor(n * kDiv6 / 2^52) = floor(n / 6) for n < 2^51.
inline constexpr uint64_t kDiv6 = ((uint64_t{1} << 52) + 2) / 6;
// (A - q) mod 2^16, the weight of hs in the high 16 bits of y, less the one
// hs that the multiply-add accumulates onto.
inline constexpr uint64_t kAqLess1 = (kSeedA - kQ48 - 1) & 0xFFFF;

static_assert(6 * veskrand::seedA + veskrand::seedR == uint64_t{1} << 48);
static_assert(16 * kSeedA < uint64_t{1} << 52);
static_assert((kCompl + 1) % 6 == 0 && ((kCompl + 1) / 6 - 1) % 0x10000 == 0);

// Per-vector seed-dependent values of a second-era chain: the low 48 bits of
// the adjusted seed and its high 16 bits XOR 0x8000 (the bias that
// sign-extends hs). First-era chains use zero and 0x8000.
template <class V>
struct Mix {
  typename V::I low;
  typename V::I high;
};

// The step's constants, in the order of StepConsts. Defined in another
// translation unit on purpose: the compiler cannot rebuild them from
// immediates, so when registers run short they stay memory operands (a load
// each) instead of costing a vector instruction inside the chain loop.
extern const uint64_t kStepConstValues[11];

template <class V>
struct StepConsts {
  typename V::I compl_, minus4, negFix, aqLess1, a16, div6, aLess1, low48, bit15, low16, one;
};

template <class V>
inline __attribute__((always_inline)) StepConsts<V> MakeStepConsts() {
  const uint64_t* c = kStepConstValues;
  return {V::set1(c[0]), V::set1(c[1]), V::set1(c[2]), V::set1(c[3]), V::set1(c[4]), V::set1(c[5]),
          V::set1(c[6]), V::set1(c[7]), V::set1(c[8]), V::set1(c[9]), V::set1(c[10])};
}

// One seeding step on eight chains (L, hs), with the era's XOR applied.
template <class V>
inline __attribute__((always_inline)) void SeedStep(typename V::I& L, typename V::I& hs,
                                                    const Mix<V>& mix, const StepConsts<V>& c) {
  using I = typename V::I;
  I n = V::sub(c.compl_, L);
  n = V::lo52(n, hs, c.minus4);
  n = V::hi52(n, hs, c.negFix);
  // The accumulations start from hs and L themselves (their last use), so
  // the destructive multiply-adds need no copies.
  I a = V::lo52(hs, hs, c.aqLess1);
  a = V::hi52(a, L, c.a16);
  a = V::hi52(a, n, c.div6);
  const I low = V::lo52(L, L, c.aLess1);
  L = V::andXor(low, c.low48, mix.low);
  // A negative y is raised by 2^48 once: +1 on its high 16 bits.
  a = V::addIf(a, V::testBits(a, c.bit15), c.one);
  hs = V::sub(V::xorAnd(a, mix.high, c.low16), c.bit15);
}

// The adjusted seed s of eight raw row seeds (negatives raised by 2^63 - 1,
// zero replaced), as the chain starts from it.
template <class V>
inline __attribute__((always_inline)) typename V::I SeedValues(typename V::I raw) {
  raw = V::addIf(raw, V::signs(raw), V::set1(static_cast<uint64_t>(veskrand::rngMask)));
  return V::select(V::eq(raw, V::set1(0)), raw, V::set1(veskrand::zeroSeed));
}

// Splits chain values into (L, hs).
template <class V>
inline __attribute__((always_inline)) void SplitChain(typename V::I x, typename V::I& L,
                                                      typename V::I& hs) {
  L = V::and_(x, V::set1(kLow48));
  hs = V::template srai<48>(x);
}

// The era's mix for adjusted seeds s.
template <class V>
inline __attribute__((always_inline)) Mix<V> MixFor(typename V::I s, bool ulvar) {
  if (!ulvar) return {V::set1(0), V::set1(0x8000)};
  return {V::and_(s, V::set1(kLow48)),
          V::xorAnd(V::template srl<48>(s), V::set1(0x8000), V::set1(0xFFFF))};
}

// A generator word, x1 << 40 ^ x2 << 20 ^ x3 ^ cooked, from the three chain
// values of its seeding, folded in as each is formed so that only one extra
// register per chain stays live. Only the low 48 bits of x1 and x2 survive
// their shifts.
template <class V>
inline __attribute__((always_inline)) typename V::I WordStart(typename V::I L1) {
  return V::template sll<40>(L1);
}
template <class V>
inline __attribute__((always_inline)) typename V::I WordAdd(typename V::I w, typename V::I L2,
                                                            int64_t cooked) {
  return V::xor3(w, V::template sll<20>(L2), V::set1(static_cast<uint64_t>(cooked)));
}
template <class V>
inline __attribute__((always_inline)) typename V::I WordEnd(typename V::I w, typename V::I hs3,
                                                            typename V::I L3) {
  return V::xor3(w, V::template sll<48>(hs3), L3);
}

}  // namespace trovdet::fast
