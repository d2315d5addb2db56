#include "reference_pow.h"

#include <cstdlib>

#include "brask/qd/lu_factor.h"
#include "brask/qd/matrix.h"
#include "consensus/veskrand/rng_source.h"

namespace reference {

using veskrand::WrapAdd;
using veskrand::WrapMul;
using veskrand::WrapSub;

int64_t seedrand(int64_t x) {
  const int64_t hi = x / 6;
  const int64_t lo = x % 6;
  int64_t y = WrapSub(WrapMul(veskrand::seedA, lo), WrapMul(veskrand::seedR, hi));
  if (y < 0) y = WrapAdd(y, veskrand::seedM);
  return y;
}

void Source::seed(int64_t seed, bool ulvar) {
  tap = 0;
  feed = veskrand::rngLen - veskrand::rngTap;
  int64_t s = seed;
  if (s < 0) s = WrapAdd(s, veskrand::rngMask);
  if (s == 0) s = veskrand::zeroSeed;
  int64_t x = s;
  for (int i = -30; i < veskrand::rngLen; i++) {
    x = seedrand(x);
    if (ulvar) x ^= s;
    if (i >= 0) {
      int64_t u = veskrand::ShiftLeft(x, 40);
      x = seedrand(x);
      if (ulvar) x ^= s;
      u ^= veskrand::ShiftLeft(x, 20);
      x = seedrand(x);
      if (ulvar) x ^= s;
      u ^= x;
      vec[i] = u ^ veskrand::rngCooked[i];
    }
  }
}

int64_t Source::int63() {
  tap--;
  if (tap < 0) tap += veskrand::rngLen;
  feed--;
  if (feed < 0) feed += veskrand::rngLen;
  const int64_t w = WrapAdd(vec[feed], vec[tap]);
  vec[feed] = w;
  return w & veskrand::rngMask;
}

int64_t Source::int63n(int64_t n) {
  if (n < 1) std::abort();  // "invalid argument to Int63n": no caller passes one
  if ((n & (n - 1)) == 0) return int63() & (n - 1);
  const uint64_t top = uint64_t{1} << 63;
  const int64_t max = static_cast<int64_t>(top - 1 - top % static_cast<uint64_t>(n));
  int64_t v = int63();
  while (v > max) v = int63();
  return v % n;
}

int32_t HashPivots(const uint8_t* hash, bool ulvar, double* m, double* diag) {
  constexpr int n = qd::MatrixDim;
  uint64_t words[4];
  for (int k = 0; k < 4; k++) words[k] = qd::bytesToInt64(hash + 8 * k);
  Source src;
  uint64_t cur = 0;
  for (int i = 0; i < n; i++) {
    cur ^= words[i % 4];
    src.seed(static_cast<int64_t>(cur), ulvar);
    for (int j = 0; j < n; j++) {
      cur = static_cast<uint64_t>(src.int63n(veskrand::rngMask));
      m[i * n + j] = static_cast<double>(src.int63n(3));
    }
  }
  return qd::luFactor(m, diag);
}

}  // namespace reference
