/* The proof-of-work kernels for every GPU backend, written once in the
 * common subset of CUDA C++ and OpenCL C (dialect.h maps the differences).
 * They give the bits of the plain core (the miner's own BuildMatrix and
 * luFactor) for every hash.
 *
 * Entry points (global-memory pointers; launch geometry in geometry.h):
 *   trov_factor_kernel  hashes -> 30 pivots and the swap sign per hash.
 *   trov_lu_kernel      given row-major 30x30 double matrices -> pivots and
 *                       signs: the factorisation's edge cases (signed
 *                       zeros, ties, the safe minimum, infinities, NaN) that
 *                       no hash reaches.
 *   trov_forced_kernel  as trov_factor_kernel, but in row `row` of hash
 *                       `hash` the seeded generator word `word` (one of the
 *                       feed words 274..333 below) is replaced by `value`:
 *                       a crafted word gives draw 334 - word any value, and a
 *                       value near 2^63 forces the rejection path, which
 *                       hashes reach with probability about 2^-62 per draw.
 *   trov_build_kernel   the matrices only: per hash 30 words, row i's
 *                       elements in bits 2j..2j+1 of word i.
 *
 * Design, per group of TROV_KERNEL_GROUP threads:
 *  1. Each thread builds the matrix of one hash. A row's generator is seeded
 *     by 1,851 steps of the seeding chain, on 32-bit integer lanes (below).
 *     Right after seeding, draw k reads only the seeded words 334-k and
 *     607-k, so the 60 draws of a row read words 274..333 ("feed") and
 *     547..606 ("tap") once each: only those are formed, the feed words
 *     kept in registers until their tap partners arrive. A feed word is kept
 *     in 32 bits: its bits 33..62 and its residue mod 3. That decides each
 *     draw's element (its value mod 3) and whether it might be rejected,
 *     except when the high parts of the two words sum to within 2 of a carry
 *     or of the rejection bound (probability about 2^-29 per draw); such a
 *     row, like a row with a real rejection, is redone exactly, one draw at
 *     a time, with no per-thread arrays. The row's 30 elements (2 bits each)
 *     are parked in the hash's own pivot slot in global memory.
 *  2. Each warp factorises its 32 matrices one after another, lane i holding
 *     row i in registers. Rows are never moved: each lane tracks the
 *     position its row has reached through the interchanges, the pivot
 *     search is a three-stage lane reduction (magnitude high word, low word,
 *     then the lowest position, which keeps the reference's tie rule; on
 *     CUDA a warp vote ends it after the first stage when one lane alone
 *     holds the largest high word, as in about nine steps of ten), and the
 *     pivot row is broadcast one column at a time. Every lane below the
 *     pivot performs the reference's rounded operations on its row in the
 *     reference order, with the pivot's reciprocal formed once, in the pivot
 *     row's lane.
 *
 * The seeding step on 32-bit lanes. With hi = trunc(x/6), the step is
 * y = A*x - 2^48*hi (mod 2^64), plus 2^48 once when y < 0, then XOR the era's
 * mix; only hi mod 2^16 reaches y. hi = floor(z/6) with z = x + 5[x<0], and
 * floor(z/6) mod 2^16 depends only on z mod 6*2^16 = 393216. Since
 * 2^32 = -2^17 (mod 393216), z = lo17 + 5[x<0] + 2^17*(a - xh) where xl, xh
 * are x's 32-bit halves, lo17 = xl mod 2^17 and a = xl >> 17; a - xh may be
 * replaced by any m = a - xh (mod 3), here m = a - (xh >> 16) - (xh & 0xFFFF)
 * + 196608. Then floor(z/6) = 21845*m + floor(n/6) (mod 2^16) with
 * n = lo17 + 2m + 5[x<0] < 2^20, whose floor(n/6) is one 32-bit multiply-high
 * (21845*196608 = 0 mod 2^16, so the offset vanishes there). */
#ifndef TROV_KERNEL_H_
#define TROV_KERNEL_H_

#include "geometry.h"
/* geometry.h first: the dialect sizes the OpenCL exchange space by it. */
#include "consensus/veskrand/rng_cooked_values.h"
#include "dialect.h"

/* The cooked start values of the generator (the proof of work's table). */
TROV_CONSTANT trov_i64 trov_cooked[607] = {VESKRAND_RNG_COOKED_VALUES};

#define TROV_DIM 30
#define TROV_SEED_A 44485709377909ULL
#define TROV_FEED_FIRST 274 /* first feed word */
#define TROV_TAP_FIRST 547  /* first tap word */
#define TROV_WARMUP 30      /* chain steps before word 0, a multiple of 3 */
#define TROV_LU_REG_COLS 20 /* columns a lane keeps in registers */
/* Feed words a thread keeps in registers; the rest wait in the group's
 * shared memory (which the factorisation uses afterwards). */
#define TROV_FEED_REGS 40
#define TROV_SFMIN 2.2250738585072014e-308 /* smallest positive normal double */

/* A 64-bit generator word as two 32-bit halves. */
typedef struct {
  trov_u32 lo, hi;
} trov_pair;

TROV_INLINE trov_pair TrovPairOf(trov_u64 v) {
  trov_pair p;
  p.lo = (trov_u32)v;
  p.hi = (trov_u32)(v >> 32);
  return p;
}

TROV_INLINE trov_u64 TrovU64Of(trov_pair p) { return ((trov_u64)p.hi << 32) | p.lo; }

/* The low 17 bits of lo with the offset of n (bits 17-18, clear of them). */
TROV_INLINE trov_u32 TrovLow17(trov_u32 lo) { return (lo & 0x1FFFFu) | 0x60000u; }

/* A chain value: its halves; TrovLow17 of its low half, which the step
 * that makes the value forms in the same instruction as its XOR; and mh,
 * the high word of lo times the multiplier's low word, also formed by that
 * step, so that one 32x32 -> 64-bit multiply gives both mh and the next
 * step's low word, in loop turns as in straight code. */
typedef struct {
  trov_u32 lo, hi, low17, mh;
} trov_chain;

TROV_INLINE trov_chain TrovChainOf(trov_u64 v) {
  trov_chain c;
  c.lo = (trov_u32)v;
  c.hi = (trov_u32)(v >> 32);
  c.low17 = TrovLow17(c.lo);
  c.mh = TrovMulHi(c.lo, (trov_u32)TROV_SEED_A);
  return c;
}

/* An era's mix (zero in the first era), with TrovLow17 of its low half:
 * low17 ^ (p & 0x1FFFF) is TrovLow17(p ^ lo) in one step. */
typedef struct {
  trov_u32 lo, hi, low17;
} trov_mix;

TROV_INLINE trov_mix TrovMixOf(trov_u64 v) {
  trov_mix m;
  m.lo = (trov_u32)v;
  m.hi = (trov_u32)(v >> 32);
  m.low17 = TrovLow17(m.lo);
  return m;
}

/* One seeding step of x (see the header comment), then XOR mix. With
 * h = floor(x.hi / 2^16), x.hi & 0xFFFF = x.hi - 2^16 h, so m = a - x.hi +
 * 65535 h. */
TROV_INLINE trov_chain TrovSeedStep(trov_chain x, trov_mix mix) {
  const trov_u32 al = (trov_u32)TROV_SEED_A, ah = (trov_u32)(TROV_SEED_A >> 32);
  const trov_u32 low = x.lo * al;
  const trov_u32 h = (trov_u32)((trov_i32)x.hi >> 16);
  const trov_u32 m = (x.lo >> 17) - x.hi + h * 0xFFFFu; /* less its offset 196608 */
  /* n = lo17 + 2m + 5[x<0], with the offset */
  const trov_u32 n = m * 2u + ((trov_i32)x.hi < 0 ? x.low17 + 5u : x.low17);
  const trov_u32 q = TrovMulHi(n, 0x2AAAAAABu); /* floor(n / 6) for n < 2^31 */
  /* y's high half: the high word of x.lo * al (x.mh), the cross products, less
   * 2^16 (21845 m + q) */
  trov_u32 yh = q * 0xFFFF0000u + x.lo * ah;
  yh += x.hi * al;
  yh += m * (0u - (21845u << 16));
  yh += x.mh;
  yh = (trov_i32)yh < 0 ? yh + 0x10000u : yh; /* y < 0: plus 2^48 */
  trov_chain y;
  y.lo = low ^ mix.lo;
  y.low17 = mix.low17 ^ (low & 0x1FFFFu);
  y.hi = yh ^ mix.hi;
  y.mh = TrovMulHi(y.lo, al);
  return y;
}

/* Advances the chain `words` * 3 steps (every run between the words the
 * draws read is a whole number of words), twelve steps per loop turn: the
 * turn's count, test and branch are spread over more steps. The first
 * era's mix is zero: its loop is compiled without the XOR. */
#define TROV_SEED_3(x, mix) \
  x = TrovSeedStep(x, mix); \
  x = TrovSeedStep(x, mix); \
  x = TrovSeedStep(x, mix)
TROV_INLINE trov_chain TrovAdvanceMix(trov_chain x, trov_mix mix, int words) {
#pragma unroll 1
  for (int i = 3; i < words; i += 4) {
    TROV_SEED_3(x, mix);
    TROV_SEED_3(x, mix);
    TROV_SEED_3(x, mix);
    TROV_SEED_3(x, mix);
  }
  if ((words & 2) != 0) {
    TROV_SEED_3(x, mix);
    TROV_SEED_3(x, mix);
  }
  if ((words & 1) != 0) {
    TROV_SEED_3(x, mix);
  }
  return x;
}
TROV_INLINE trov_chain TrovAdvance(trov_chain x, trov_mix mix, int words) {
  if (mix.lo == 0 && mix.hi == 0) return TrovAdvanceMix(x, TrovMixOf(0), words);
  return TrovAdvanceMix(x, mix, words);
}

/* The next generator word from the chain: three steps, x1 << 40 ^ x2 << 20
 * ^ x3 ^ cooked. */
TROV_INLINE trov_pair TrovNextWord(trov_chain* x, trov_mix mix, int w) {
  trov_pair u;
  *x = TrovSeedStep(*x, mix);
  u.hi = x->lo << 8;
  *x = TrovSeedStep(*x, mix);
  u.hi ^= (x->hi << 20) | (x->lo >> 12);
  u.lo = x->lo << 20;
  *x = TrovSeedStep(*x, mix);
  const trov_pair c = TrovPairOf((trov_u64)trov_cooked[w]);
  u.hi ^= x->hi ^ c.hi;
  u.lo ^= x->lo ^ c.lo;
  return u;
}

/* The residue mod 3 of the 63-bit value h31 * 2^32 + l (h31 < 2^31):
 * 2^16 = 1 (mod 3). */
TROV_INLINE trov_u32 TrovMod3(trov_u32 h31, trov_u32 l) {
  const trov_u32 s = h31 + (l >> 16) + (l & 0xFFFFu);
  return s - 3u * (TrovMulHi(s, 0xAAAAAAABu) >> 1);
}

/* A feed word in 32 bits: its bits 33..62 in bits 2..31, its 63-bit value's
 * residue mod 3 in bits 0..1. */
TROV_INLINE trov_u32 TrovPackFeed(trov_pair f) {
  return ((f.hi << 1) & 0xFFFFFFFCu) | TrovMod3(f.hi & 0x7FFFFFFFu, f.lo);
}

/* The row's seed as the seeding uses it: negatives raised by 2^63 - 1, zero
 * replaced by 89482311. */
TROV_INLINE trov_u64 TrovSeedValue(trov_u64 seed) {
  if ((trov_i64)seed < 0) seed += 0x7FFFFFFFFFFFFFFFULL;
  if (seed == 0) seed = 89482311ULL;
  return seed;
}

/* What a test forces: the seeded word `word` of row `row` of hash `hash`
 * becomes `value`. */
typedef struct {
  int on;
  trov_u32 hash;
  int row;
  int word;
  trov_u64 value;
} trov_forcing;

/* Draw k (1-based) of a row's generator seeded with s, exactly: word 334-k
 * plus word 607-k, as seeded (word `word` crafted to `value` when forced). */
TROV_INLINE trov_u64 TrovExactDraw(trov_u64 s, trov_mix mix, int k, int forced, int word,
                                   trov_u64 value) {
  trov_chain x = TrovAdvance(TrovChainOf(s), mix, TROV_WARMUP / 3 + (334 - k));
  trov_pair f = TrovNextWord(&x, mix, 334 - k);
  if (forced && word == 334 - k) f = TrovPairOf(value);
  x = TrovAdvance(x, mix, 273 - 1);
  const trov_pair t = TrovNextWord(&x, mix, 607 - k);
  return TrovU64Of(f) + TrovU64Of(t);
}

/* A row drawn exactly as the proof of work draws it, rejections included:
 * returns the elements (2 bits each) and sets *cur to the row's last large
 * draw. Slow (a seeding per draw) and rare. */
TROV_INLINE trov_u64 TrovExactRow(trov_u64 s, trov_mix mix, int forced, int word, trov_u64 value,
                                  trov_u64* cur) {
  const trov_u64 mask = 0x7FFFFFFFFFFFFFFFULL;
  trov_u64 elems = 0;
  int k = 1;
#pragma unroll 1
  for (int j = 0; j < TROV_DIM; j++) {
    trov_u64 v;
    do { /* Int63n(2^63 - 1): only 2^63 - 1 itself is rejected */
      v = TrovExactDraw(s, mix, k, forced, word, value) & mask;
      k++;
    } while (v == mask);
    *cur = v;
    do { /* Int63n(3): 2^63 - 2 and 2^63 - 1 are rejected */
      v = TrovExactDraw(s, mix, k, forced, word, value) & mask;
      k++;
    } while (v >= mask - 1);
    elems |= (trov_u64)TrovMod3((trov_u32)(v >> 32), (trov_u32)v) << (2 * j);
  }
  return elems;
}

/* Big-endian 64-bit seed word k of a hash (4-byte aligned). */
TROV_INLINE trov_pair TrovHashWord(const TROV_GLOBAL trov_u8* hash, int k) {
  const TROV_GLOBAL trov_u32* w = (const TROV_GLOBAL trov_u32*)hash + 2 * k;
  trov_pair p;
  p.hi = TrovBswap32(w[0]);
  p.lo = TrovBswap32(w[1]);
  return p;
}

/* Builds the matrix of the hash at `hash` (era flag ulvar) into rows[0..29]
 * (global memory), row i's element j in bits 2j..2j+1 of rows[i]. Registers
 * are the budget here: the hash's words are reread for each row, and the
 * row's seed waits in its own row slot in case the row must be redone. */
TROV_INLINE void TrovBuildMatrix(const TROV_GLOBAL trov_u8* hash, trov_u32 ulvar,
                                 TROV_GLOBAL trov_u64* rows, trov_forcing force, trov_u32 index,
                                 TROV_LOCAL trov_u32* spill) {
  trov_u64 cur = 0;
#pragma unroll 1
  for (int row = 0; row < TROV_DIM; row++) {
    const trov_u64 s = TrovSeedValue(cur ^ TrovU64Of(TrovHashWord(hash, row % 4)));
    rows[row] = s;
    const trov_mix mix = TrovMixOf(ulvar != 0 ? s : 0);
    /* The feed word a test crafts (0..59), or -1. */
    const int forcedFeed =
        force.on && index == force.hash && row == force.row ? force.word - TROV_FEED_FIRST : -1;

    trov_chain x = TrovAdvance(TrovChainOf(s), mix, TROV_WARMUP / 3 + TROV_FEED_FIRST);
    trov_u32 feed[TROV_FEED_REGS];
    trov_pair feed275 = TrovPairOf(0); /* the feed word of the last large draw, whole */
    TROV_UNROLL
    for (int i = 0; i < 2 * TROV_DIM; i++) {
      trov_pair f = TrovNextWord(&x, mix, TROV_FEED_FIRST + i);
      if (i == forcedFeed) f = TrovPairOf(force.value);
      trov_u32 packed = TrovPackFeed(f);
      trov_opaque(packed);
      if (i < TROV_FEED_REGS) {
        feed[i] = packed;
      } else {
        spill[(i - TROV_FEED_REGS) * TROV_KERNEL_GROUP] = packed;
      }
      if (i == 1) feed275 = f;
    }
    x = TrovAdvance(x, mix, TROV_TAP_FIRST - TROV_FEED_FIRST - 2 * TROV_DIM);

    trov_u32 doubt = 0; /* a draw that may be rejected, or an unsure carry */
    trov_u32 elo = 0, ehi = 0;
    TROV_UNROLL
    for (int i = 0; i < 2 * TROV_DIM; i++) {
      /* Tap word 547 + i meets feed word 274 + i in draw k = 60 - i. */
      const int k = 2 * TROV_DIM - i;
      const trov_pair t = TrovNextWord(&x, mix, TROV_TAP_FIRST + i);
      const trov_u32 f =
          i < TROV_FEED_REGS ? feed[i] : spill[(i - TROV_FEED_REGS) * TROV_KERNEL_GROUP];
      const trov_u32 sum = (f >> 2) + ((t.hi >> 1) & 0x3FFFFFFFu);
      doubt |= (trov_u32)((sum & 0x3FFFFFFFu) >= 0x3FFFFFFEu);
      if ((k & 1) == 0) { /* element draw: column k/2 - 1 */
        const trov_u32 r = (f & 3u) + TrovMod3(t.hi & 0x7FFFFFFFu, t.lo) + (sum >> 30);
        const trov_u32 e = (0x924u >> (2 * r)) & 3u; /* r mod 3 for r < 6 */
        const int j = k / 2 - 1;
        if (j < 16) {
          elo |= e << (2 * j);
        } else {
          ehi |= e << (2 * (j - 16));
        }
      } else if (k == 2 * TROV_DIM - 1) { /* the row's last large draw */
        cur = (TrovU64Of(feed275) + TrovU64Of(t)) & 0x7FFFFFFFFFFFFFFFULL;
      }
    }
    trov_u64 elems = ((trov_u64)ehi << 32) | elo;
    if (doubt != 0) {
      const trov_u64 seed = rows[row];
      elems = TrovExactRow(seed, TrovMixOf(ulvar != 0 ? seed : 0), forcedFeed >= 0, force.word,
                           force.value, &cur);
    }
    rows[row] = elems;
  }
}

/* A 2-bit element as a double, put together from its bit pattern with
 * integer operations: the values 0 to 3 are exact, so these are the bits the
 * conversion gives, without the conversion's trip through the scarce
 * double-precision units. The constant holds the high 16 bits of 3.0, 2.0,
 * 1.0 and 0.0, from the top. */
TROV_INLINE double TrovSmallDouble(trov_u32 e) {
  return TrovFromBits(((0x400840003FF00000ULL >> (16u * e)) & 0xFFFFu) << 48);
}

/* Element k of a row given as 30 doubles (row not null) or as 2-bit
 * elements (bits). */
TROV_INLINE double TrovElement(const TROV_GLOBAL double* row, trov_u64 bits, int k) {
  return row != 0 ? row[k] : TrovSmallDouble((trov_u32)(bits >> (2 * k)) & 3u);
}

/* The pivot search of step j over this warp's rows: the largest magnitude
 * among positions j..29, the lowest position among equals; a NaN is chosen
 * only at position j (where the reference's search starts), elsewhere it
 * never wins. v is this lane's entry in column j, pos its row's position.
 * Returns the pivot's position * 32 + its lane. */
TROV_INLINE trov_u32 TrovPivotSearch(double v, trov_u32 pos, int j, int lane, trov_exchange xc) {
  const trov_u64 b = TrovBits(v);
  const trov_u32 hi = (trov_u32)(b >> 32) & 0x7FFFFFFFu, lo = (trov_u32)b;
  const int nan = hi > 0x7FF00000u || (hi == 0x7FF00000u && lo != 0);
  const int candidate = pos >= (trov_u32)j && pos < TROV_DIM;
  const trov_u32 khi = !candidate ? 0 : nan ? (pos == (trov_u32)j ? 0xFFFFFFFFu : 0) : hi + 1;
  const trov_u32 klo = nan ? 0 : lo;
  trov_u32 mhi = khi;
  TROV_UNROLL
  for (int s = 16; s > 0; s >>= 1) mhi = TrovMaxU32(mhi, TrovShflXorU32(mhi, s, xc));
#if TROV_WARP_VOTE
  /* Most steps have one lane with the largest high word: it is the pivot,
   * and the low words and positions need no reduction. */
  const trov_u32 top = TrovBallot(khi == mhi);
  if ((top & (top - 1u)) == 0) {
    const int only = TrovLowestLane(top);
    return TrovShflU32(pos, only, xc) * TROV_WARP + (trov_u32)only;
  }
#endif
  trov_u32 mlo = khi == mhi ? klo : 0;
  TROV_UNROLL
  for (int s = 16; s > 0; s >>= 1) mlo = TrovMaxU32(mlo, TrovShflXorU32(mlo, s, xc));
  trov_u32 at = khi == mhi && klo == mlo ? pos * TROV_WARP + (trov_u32)lane : 0xFFFFFFFFu;
  TROV_UNROLL
  for (int s = 16; s > 0; s >>= 1) at = TrovMinU32(at, TrovShflXorU32(at, s, xc));
  return at;
}

/* x / d rounded to nearest, for a d below the safe minimum in magnitude
 * (nonzero), without the division routine's out-of-line slow path, which
 * would give the kernels a stack frame. X and D, x and d scaled to [0.5, 1),
 * give R = 1/D rounded, q0 = X*R rounded and the residual X - q0*D exactly;
 * then q0 + residual*R rounded is X/D rounded (Markstein), and x/d is that
 * scaled back, exactly, since |x/d| >= 2^-52 (|d| < 2^-1022, |x| >=
 * 2^-1074). Fused operations serve here only to compute one correctly
 * rounded quotient. Zeros, infinities and NaN take a product, which has the
 * quotient's bits for a finite nonzero d. */
TROV_INLINE double TrovDivSmall(double x, double d) {
  if (x == 0.0 || isinf(x) || isnan(x) || isnan(d)) return TrovMul(x, d);
  int ex, ed;
  const double xs = frexp(x, &ex);
  const double ds = frexp(d, &ed);
  const double rc = TrovRecip(ds);
  const double q0 = TrovMul(xs, rc);
  const double q = TrovFma(TrovFma(-q0, ds, xs), rc, q0);
  return ldexp(q, ex - ed);
}

/* The reciprocal of a pivot d whose magnitude is at least the safe minimum
 * and not NaN, the only pivots whose column is scaled by a reciprocal (0
 * for the others, which never read it). The tests on d look at its bits:
 * the same answers as the double comparisons, without taking the scarce
 * double-precision units. */
TROV_INLINE int TrovScalesByRecip(double d) {
  const trov_u64 mag = TrovBits(d) & 0x7FFFFFFFFFFFFFFFULL;
  return mag >= 0x0010000000000000ULL && mag <= 0x7FF0000000000000ULL;
}

/* The pivot's reciprocal, formed once in the pivot's lane and handed to
 * every lane: all lanes would form the same bits. */
TROV_INLINE double TrovPivotRecip(double d, int pivotLane, int lane, trov_exchange xc) {
  double rc = 0.0;
  if (lane == pivotLane && TrovScalesByRecip(d)) rc = TrovRecip(d);
  return TrovShflD(rc, pivotLane, xc);
}

/* The multiplier of an entry x of the pivot column, given the pivot d and
 * its reciprocal rc from TrovPivotRecip: scaled by the reciprocal, divided
 * below the safe minimum, left as it is for a zero pivot; an infinite
 * pivot's zero reciprocal stores +0. */
TROV_INLINE double TrovMultiplier(double x, double d, double rc) {
  if ((TrovBits(d) << 1) == 0) return x;                                            /* d == 0.0 */
  if (TrovScalesByRecip(d)) return (TrovBits(rc) << 1) == 0 ? 0.0 : TrovMul(x, rc); /* rc == 0.0 */
  return TrovDivSmall(x, d);
}

/* Factorises one matrix of the warp, lane i holding row i (lanes 30 and 31
 * hold nothing that is read), given as doubles at `row` or as 2-bit
 * elements in `bits` (`first` is the matrix's first row, for the pivot row
 * of the first step). Stores pivot j at out[j] from lane j when `store`, and
 * returns the swap sign. The same rounded operations as luFactor, in the
 * same order per element. Rows are never moved: each lane tracks the
 * position its row has reached through the interchanges. Columns below
 * TROV_LU_REG_COLS stay in registers, the rest in the warp's part of the
 * group's shared memory (column c of lane t at sh[(c - TROV_LU_REG_COLS) *
 * TROV_KERNEL_GROUP + t]): registers are what limits how many threads a
 * multiprocessor holds.
 *
 * At step j only the rows below the pivot change: a lane whose row has
 * already been a pivot row (position j or above), and lanes 30 and 31, skip
 * the multiplier and the shared-memory columns, and update their register
 * columns with a zero multiplier; their rows are never read again. The
 * pivot's reciprocal is formed once, in its lane. */
TROV_INLINE int TrovLu(const TROV_GLOBAL double* first, const TROV_GLOBAL double* row,
                       trov_u64 bits, int lane, int store, TROV_GLOBAL double* out,
                       TROV_LOCAL double* sh, trov_exchange xc) {
  trov_u32 pos = (trov_u32)lane;
  int sign = 1;
  double r[TROV_LU_REG_COLS];

  /* Step 0 reads the rows as given, so the pivot row comes from the input
   * itself and the rest of each row becomes doubles only as it is updated. */
  {
    const trov_u32 at = TrovPivotSearch(TrovElement(row, bits, 0), pos, 0, lane, xc);
    const trov_u32 p = at / TROV_WARP;
    const int pivotLane = (int)(at % TROV_WARP);
    const trov_u64 pbits = TrovShflU64(bits, pivotLane, xc);
    const TROV_GLOBAL double* prow = row != 0 ? first + p * TROV_DIM : 0;
    const double d = TrovElement(prow, pbits, 0);
    const double rc = TrovPivotRecip(d, pivotLane, lane, xc);
    if (store && lane == 0) out[0] = d;
    if (p != 0) {
      sign = -sign;
      if (lane == pivotLane) {
        pos = 0;
      } else if (pos == 0) {
        pos = p;
      }
    }
    const double l = TrovMultiplier(TrovElement(row, bits, 0), d, rc);
    TROV_UNROLL
    for (int k = 1; k < TROV_DIM; k++) {
      const double v = TrovSub(TrovElement(row, bits, k), TrovMul(l, TrovElement(prow, pbits, k)));
      if (k < TROV_LU_REG_COLS) {
        r[k] = v;
      } else {
        sh[(k - TROV_LU_REG_COLS) * TROV_KERNEL_GROUP + lane] = v;
      }
    }
    trov_warp_sync();
  }

  TROV_UNROLL
  for (int j = 1; j < TROV_DIM; j++) {
    const int oj = (j - TROV_LU_REG_COLS) * TROV_KERNEL_GROUP;
    const double cj = j < TROV_LU_REG_COLS ? r[j] : sh[oj + lane];
    const trov_u32 at = TrovPivotSearch(cj, pos, j, lane, xc);
    const trov_u32 p = at / TROV_WARP;
    const int pivotLane = (int)(at % TROV_WARP);
    const double d = j < TROV_LU_REG_COLS ? TrovShflD(cj, pivotLane, xc) : sh[oj + pivotLane];
    if (store && lane == j) out[j] = d;
    if (p != (trov_u32)j) { /* only a nonzero pivot is ever searched away from j */
      sign = -sign;
      if (lane == pivotLane) {
        pos = (trov_u32)j;
      } else if (pos == (trov_u32)j) {
        pos = p;
      }
    }
    if (j < TROV_DIM - 1) {
      const double rc = TrovPivotRecip(d, pivotLane, lane, xc);
      const int below = pos > (trov_u32)j && pos < TROV_DIM;
      const double l = below ? TrovMultiplier(cj, d, rc) : 0.0;
      /* Every lane takes part in the shuffles that bring the pivot row's
       * register columns, and does their arithmetic too: lanes that skip it
       * there cost the matrix build a spilled register on some targets. */
      TROV_UNROLL
      for (int k = j + 1; k < TROV_LU_REG_COLS; k++)
        r[k] = TrovSub(r[k], TrovMul(l, TrovShflD(r[k], pivotLane, xc)));
      if (below) {
        TROV_UNROLL
        for (int k = j + 1 > TROV_LU_REG_COLS ? j + 1 : TROV_LU_REG_COLS; k < TROV_DIM; k++) {
          const int o = (k - TROV_LU_REG_COLS) * TROV_KERNEL_GROUP;
          sh[o + lane] = TrovSub(sh[o + lane], TrovMul(l, sh[o + pivotLane]));
        }
      }
      trov_warp_sync();
    }
  }
  /* The last step read other lanes' columns in shared memory, and the next
   * matrix's first step overwrites them. The shuffles and votes between the
   * two keep the lanes in step but do not order memory: this does. */
  trov_warp_sync();
  return sign;
}

/* Factorises matrix `slot` of this warp, given as packed rows or as
 * doubles, and stores its pivots and sign when the slot holds one. The
 * pivots go where the packed rows were: lane j reads row j before it
 * writes pivot j. */
TROV_INLINE void TrovFactorSlot(const TROV_GLOBAL trov_u64* packed,
                                const TROV_GLOBAL double* matrices, trov_u32 slot, trov_u32 count,
                                int lane, TROV_GLOBAL double* pivots, TROV_GLOBAL trov_i32* signs,
                                TROV_LOCAL double* sh, trov_exchange xc) {
  const int valid = slot < count;
  const int mine = valid && lane < TROV_DIM;
  const trov_u64 bits = packed != 0 && mine ? packed[slot * TROV_DIM + lane] : 0;
  const TROV_GLOBAL double* first = matrices != 0 ? matrices + slot * TROV_DIM * TROV_DIM : 0;
  const TROV_GLOBAL double* row = matrices != 0 && mine ? first + lane * TROV_DIM : 0;
  const int sign =
      TrovLu(valid ? first : 0, row, bits, lane, valid, pivots + slot * TROV_DIM, sh, xc);
  if (valid && lane == 0) signs[slot] = sign;
}

/* The body of the hash kernels: build this thread's matrix into its pivot
 * slot, then factorise the warp's matrices (unless only building). */
TROV_INLINE void trov_hash_kernel(const TROV_GLOBAL trov_u8* hashes, trov_u32 count, trov_u32 ulvar,
                                  TROV_GLOBAL double* pivots, TROV_GLOBAL trov_i32* signs,
                                  trov_forcing force, int factor, TROV_LOCAL double* sh,
                                  trov_exchange xc) {
  const int tid = trov_thread();
  const trov_u32 first = trov_group() * TROV_KERNEL_HASHES_PER_GROUP;
  const trov_u32 mine = first + (trov_u32)tid;
  TROV_GLOBAL trov_u64* packed = (TROV_GLOBAL trov_u64*)pivots;
  if (mine < count)
    TrovBuildMatrix(hashes + 32 * (trov_u64)mine, ulvar, packed + mine * (trov_u64)TROV_DIM, force,
                    mine, (TROV_LOCAL trov_u32*)sh + tid);
  if (!factor) return;
  trov_group_barrier();
  const int lane = tid % TROV_WARP;
  const trov_u32 warpFirst = first + (trov_u32)(tid - lane);
#pragma unroll 1
  for (int m = 0; m < TROV_WARP; m++)
    TrovFactorSlot(packed, 0, warpFirst + (trov_u32)m, count, lane, pivots, signs,
                   sh + (tid - lane), xc);
}

/* Shared memory of a group: the feed words threads keep outside registers
 * while building, then the columns lanes keep outside registers while
 * factorising. */
#define TROV_LU_SHARED(name) \
  TROV_SHARED_ARRAY(double, name, (TROV_DIM - TROV_LU_REG_COLS) * TROV_KERNEL_GROUP)

TROV_KERNEL void trov_factor_kernel(const TROV_GLOBAL trov_u8* hashes, trov_u32 count,
                                    trov_u32 ulvar, TROV_GLOBAL double* pivots,
                                    TROV_GLOBAL trov_i32* signs) {
  TROV_EXCHANGE_SPACE(xc);
  TROV_LU_SHARED(sh);
  trov_forcing none = {0, 0, 0, 0, 0};
  trov_hash_kernel(hashes, count, ulvar, pivots, signs, none, 1, sh, xc);
}

TROV_KERNEL void trov_forced_kernel(const TROV_GLOBAL trov_u8* hashes, trov_u32 count,
                                    trov_u32 ulvar, TROV_GLOBAL double* pivots,
                                    TROV_GLOBAL trov_i32* signs, trov_u32 hash, trov_u32 row,
                                    trov_u32 word, trov_u64 value) {
  TROV_EXCHANGE_SPACE(xc);
  TROV_LU_SHARED(sh);
  trov_forcing force = {1, hash, (int)row, (int)word, value};
  trov_hash_kernel(hashes, count, ulvar, pivots, signs, force, 1, sh, xc);
}

TROV_KERNEL void trov_build_kernel(const TROV_GLOBAL trov_u8* hashes, trov_u32 count,
                                   trov_u32 ulvar, TROV_GLOBAL trov_u64* rows) {
  TROV_EXCHANGE_SPACE(xc);
  TROV_LU_SHARED(sh);
  trov_forcing none = {0, 0, 0, 0, 0};
  trov_hash_kernel(hashes, count, ulvar, (TROV_GLOBAL double*)rows, 0, none, 0, sh, xc);
}

TROV_KERNEL void trov_lu_kernel(const TROV_GLOBAL double* matrices, trov_u32 count,
                                TROV_GLOBAL double* pivots, TROV_GLOBAL trov_i32* signs) {
  TROV_EXCHANGE_SPACE(xc);
  TROV_LU_SHARED(sh);
  const int tid = trov_thread();
  const int lane = tid % TROV_WARP;
  const trov_u32 warpFirst = trov_group() * TROV_KERNEL_HASHES_PER_GROUP + (trov_u32)(tid - lane);
#pragma unroll 1
  for (int m = 0; m < TROV_WARP; m++)
    TrovFactorSlot(0, matrices, warpFirst + (trov_u32)m, count, lane, pivots, signs,
                   sh + (tid - lane), xc);
}

#endif /* TROV_KERNEL_H_ */
