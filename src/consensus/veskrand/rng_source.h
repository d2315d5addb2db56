// The matrix random source: an additive lagged Fibonacci generator over 607
// signed 64-bit words with lag 273, in its two seeding eras. Everything here
// is plain data and inline code that compiles for the host and as CUDA device
// code, so the proof of work and the device library share one definition.
// All arithmetic wraps modulo 2^64; signed wrap goes through uint64_t.
#pragma once

#include <cstdint>

#include "common/hostdevice.h"
#include "consensus/veskrand/rng_cooked_values.h"

namespace veskrand {

inline constexpr int rngLen = 607;                  // words of state
inline constexpr int rngTap = 273;                  // lag
inline constexpr int64_t rngMask = INT64_MAX;       // 2^63 - 1
inline constexpr int64_t seedA = 44485709377909;    // multiplier of lo in seedrand
inline constexpr int64_t seedR = 14560720443202;    // multiplier of hi in seedrand
inline constexpr int64_t seedM = int64_t{1} << 48;  // added once to a negative step
inline constexpr int64_t zeroSeed = 89482311;       // the seed that stands in for 0

// The published cooked start values, mixed into every seeding.
inline constexpr int64_t rngCooked[rngLen] = {VESKRAND_RNG_COOKED_VALUES};
#if defined(__CUDACC__)
// Device copy of the same list; one per CUDA translation unit.
static __constant__ int64_t rngCookedDevice[rngLen] = {VESKRAND_RNG_COOKED_VALUES};
#endif

// Entry i of the cooked table, from host or device memory as compiled.
TROV_HD TROV_FORCEINLINE int64_t cooked(int i) {
#if defined(__CUDA_ARCH__)
  return rngCookedDevice[i];
#else
  return rngCooked[i];
#endif
}

// Two's-complement wrapping arithmetic on signed 64-bit values.
TROV_HD constexpr int64_t WrapAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
TROV_HD constexpr int64_t WrapSub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
TROV_HD constexpr int64_t WrapMul(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
TROV_HD constexpr int64_t ShiftLeft(int64_t x, int bits) {
  return static_cast<int64_t>(static_cast<uint64_t>(x) << bits);
}

// One seeding step: with hi = x / 6 and lo = x % 6 (truncating), the value
// seedA*lo - seedR*hi, plus 2^48 once when that is negative; the result may
// still be negative. Since lo = x - 6*hi and 6*seedA + seedR = 2^48, the
// same value modulo 2^64 is seedA*x - hi*2^48, which leaves one multiply
// and no remainder on the seeding's long dependency chain.
TROV_HD constexpr int64_t seedrand(int64_t x) {
  static_assert(6 * seedA + seedR == seedM);
  const int64_t hi = x / 6;
  int64_t y = WrapSub(WrapMul(seedA, x), ShiftLeft(hi, 48));
  if (y < 0) y = WrapAdd(y, seedM);
  return y;
}

// The seed as the seeding uses it: negatives raised by 2^63 - 1, 0 replaced.
TROV_HD constexpr int64_t SeedValue(int64_t seed) {
  if (seed < 0) seed = WrapAdd(seed, rngMask);
  if (seed == 0) seed = zeroSeed;
  return seed;
}

// The generator state. Not safe for concurrent use.
struct rngSource {
  int64_t tap;
  int64_t feed;
  int64_t vec[rngLen];

  // First-era seeding (heights below the fork).
  TROV_HD void Seed(int64_t seed) { SeedMixed(seed, false); }
  // Second-era seeding: every step's result is XORed with the adjusted seed.
  TROV_HD void Seed_UlvarFork(int64_t seed) { SeedMixed(seed, true); }

  // The next word, all 64 bits.
  TROV_HD uint64_t Uint64() {
    if (--tap < 0) tap += rngLen;
    if (--feed < 0) feed += rngLen;
    const int64_t w = WrapAdd(vec[feed], vec[tap]);
    vec[feed] = w;
    return static_cast<uint64_t>(w);
  }
  // The next word with its top bit cleared: 0 to 2^63 - 1.
  TROV_HD int64_t Int63() {
    return static_cast<int64_t>(Uint64() & static_cast<uint64_t>(rngMask));
  }

 private:
  TROV_HD void SeedMixed(int64_t seed, bool ulvar) {
    tap = 0;
    feed = rngLen - rngTap;
    const int64_t s = SeedValue(seed);
    const int64_t mix = ulvar ? s : 0;  // XOR with 0 leaves the first era as is
    int64_t x = s;
    for (int i = -30; i < rngLen; i++) {
      x = seedrand(x) ^ mix;
      if (i >= 0) {
        int64_t u = ShiftLeft(x, 40);
        x = seedrand(x) ^ mix;
        u ^= ShiftLeft(x, 20);
        x = seedrand(x) ^ mix;
        u ^= x;
        vec[i] = u ^ cooked(i);
      }
    }
  }
};

// A value in 0 to n - 1 drawn from src (anything with Int63). Requires n >= 1;
// callers check that. Rejected draws consume words, shifting later draws.
template <class S>
TROV_HD TROV_FORCEINLINE int64_t int63n(S& src, int64_t n) {
  if ((n & (n - 1)) == 0) return src.Int63() & (n - 1);
  const uint64_t top = uint64_t{1} << 63;
  const int64_t max = static_cast<int64_t>(top - 1 - top % static_cast<uint64_t>(n));
  int64_t v = src.Int63();
  while (v > max) v = src.Int63();
  return v % n;
}

}  // namespace veskrand
