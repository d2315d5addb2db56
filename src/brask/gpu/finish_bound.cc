#include "brask/gpu/finish_bound.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace gpu {

// Why the answer is rigorous.
//
// The test is made only when every |u_j| lies in [2^-30, 2^30) (this rules
// out zeros, subnormals, infinities and NaN; other pivots go to detFrom).
// Then P = prod |u_j| lies in [2^-900, 2^900], and so does every partial
// product, so the 29 rounded multiplications below (in this order or any
// other: the device search's filter, trovdet/kernel/search_filter.h, runs
// them in another) neither overflow nor underflow: the computed product Q has
// Q >= P (1 - 2^-53)^29 > P (1 - 2^-48).
//
// detFrom computes g_j = log|u_j| with |log|u_j|| <= 30 ln 2 < 21, adds the
// 30 values in 29 rounded additions (every partial sum below 30 * 21 < 1024 in
// magnitude) and takes exp of the sum S'. Assume nothing more of the
// platform's log and exp than a relative error of 2^-30 each (glibc's are
// within one ulp, 2^-52). The logarithms then add at most 30 * 21 * 2^-30 <
// 6e-7 to the sum, the additions at most 29 * 2^-43 < 4e-12, so
// S' <= ln P + 6.1e-7, and the magnitude of the result is at most
// P e^(6.1e-7) (1 + 2^-30) < P (1 + 2^-20).
//
// With T the target and limit = fl(fl(T) (1 - 2^-15)), where fl(T) <= T
// (conversion truncates toward zero), Q < limit gives
//   |det| < P (1 + 2^-20) < Q (1 + 2^-20) / (1 - 2^-48)
//         < T (1 - 2^-15)(1 + 2^-53)(1 + 2^-19) < T.
// A negative sign (the swap sign with one flip per negative pivot) gives a
// negative determinant, below any positive target. The margin is some seven
// orders of magnitude wider than the error of glibc's log and exp; only
// results within about 2^-15 of the target (or past the range above) are
// finished exactly.
//
// Targets of 0 or less are never decided here. A target beyond 2^1000 is
// above every determinant the test accepts (at most 2^900 (1 + 2^-20)).

TargetBound BoundFor(const common::BigInt& target) {
  TargetBound b;
  if (target <= 0) return b;
  if (common::BitLength(target) > 1000) {
    b.limit = std::ldexp(1.0, 1000);
    return b;
  }
  b.limit = common::TruncatedDouble(target) * (1 - std::ldexp(1.0, -15));
  return b;
}

namespace {

// Two doubles at a time in the compiler's generic vectors, so the test runs
// as plain SSE2 (or better) code on every x86-64 and elsewhere.
typedef double V2 __attribute__((vector_size(16)));
typedef int64_t M2 __attribute__((vector_size(16)));

}  // namespace

bool CertainlyBelow(const double* diag, double swapSign, const TargetBound& bound) {
  if (!(bound.limit > 0)) return false;
  const V2 lo = {0x1p-30, 0x1p-30}, hi = {0x1p30, 0x1p30};
  const M2 magnitude = {INT64_MAX, INT64_MAX};
  M2 inside = {-1, -1};
  M2 sign = {0, 0};
  // Four two-lane partial products, so the steps do not wait on each other.
  V2 q[4] = {{1, 1}, {1, 1}, {1, 1}, {1, 1}};
#pragma GCC unroll 15
  for (int j = 0; j < 30; j += 2) {
    V2 u;
    std::memcpy(&u, diag + j, sizeof u);
    const M2 bits = reinterpret_cast<M2>(u);
    const V2 a = reinterpret_cast<V2>(bits & magnitude);
    sign ^= bits;
    inside &= (a >= lo) & (a < hi);  // false for NaN
    q[(j / 2) % 4] *= a;
  }
  if (!(inside[0] & inside[1])) return false;
  if (((sign[0] ^ sign[1]) < 0) != (swapSign < 0)) return true;
  const V2 p = (q[0] * q[1]) * (q[2] * q[3]);
  return p[0] * p[1] < bound.limit;
}

}  // namespace gpu
