/* The search's filter: whether a hash whose matrix factorised to these
 * pivots and swap sign may have a determinant that meets the target a
 * filter limit was made from. Written in the common subset of C, C++, CUDA
 * C++ and OpenCL C, so every backend applies the same test.
 *
 * Why it never drops a hash whose determinant detFrom meets the target T.
 * The limit comes from the host (gpu::FilterLimit, BoundFor): 0 for T <= 0,
 * which keeps every hash; else fl(fl(T)(1 - 2^-15)) with T >= 1.
 *
 * - A negative sign (the swap sign flipped once per negative pivot, with
 *   every pivot finite and non-zero) gives a negative determinant, below T.
 * - A zero pivot: its logarithm is minus infinity, so detFrom's sum is minus
 *   infinity or NaN and the determinant +0, -0 or NaN, none of which meets
 *   T >= 1 (DetMeets answers no for NaN).
 * - Otherwise, with every |u_j| finite, non-zero and below 2^30, let
 *   a_j = max(|u_j|, 2^-30) and P = prod a_j, which is at least the product
 *   of the |u_j|. finish_bound.cc proves, for pivots in [2^-30, 2^30), that a
 *   computed product Q < limit (in any order of the 29 multiplications)
 *   gives |detFrom| < T. Its steps hold with a_j in place of |u_j|: the
 *   products stay within [2^-900, 2^900]; where |u_j| < 2^-30 the logarithm
 *   g_j = fl(ln|u_j|), with the same relative error 2^-30, is at most
 *   ln|u_j| (1 - 2^-30) <= ln(2^-30)(1 - 2^-30), the bound that proof uses
 *   for ln a_j; the partial sums stay below 30 * 745 < 2^15 in magnitude,
 *   so the 29 rounded additions add at most 29 * 2^-38 < 2e-10, which
 *   keeps the sum within the ln P + 6.1e-7 that proof allows; and
 *   exp of a sum below ln(2^-1022) gives at most 2^-1022 < 2^-900 <= P. So
 *   |detFrom| < P (1 + 2^-20) and the proof's last step gives |det| < T.
 * Everything else (infinities, NaN, pivots of 2^30 or more) is kept: the
 * host finishes it exactly. */
#ifndef TROVDET_KERNEL_SEARCH_FILTER_H_
#define TROVDET_KERNEL_SEARCH_FILTER_H_

#if !defined(__OPENCL_VERSION__) && !defined(__CUDACC__)
#include <math.h>
#endif

#include "search_fn.h"

/* The pivots as the filter reads them: on OpenCL straight from the global
 * memory the factorisation left them in (a private copy would be an array
 * indexed at run time, in memory); elsewhere any pointer. */
#if defined(__OPENCL_VERSION__)
#define TROV_FILTER_PIVOTS const __global double*
#else
#define TROV_FILTER_PIVOTS const double*
#endif

/* 1 when the determinant may meet the target (the hash is a candidate),
 * 0 when it certainly does not. `sign` is the swap sign, +1 or -1. */
TROV_SEARCH_FN int TrovMayMeet(TROV_FILTER_PIVOTS pivots, int sign, double limit) {
  if (!(limit > 0)) return 1;
  int negative = sign < 0;
  double product = 1.0;
  for (int j = 0; j < 30; j++) {
    const double u = pivots[j];
    double a = fabs(u);
    if (a == 0) return 0;
    if (!(a < 0x1p30)) return 1; /* true for NaN too */
    if (a < 0x1p-30) a = 0x1p-30;
    if (u < 0) negative = !negative;
    product *= a;
  }
  if (negative) return 0;
  return !(product < limit);
}

#endif /* TROVDET_KERNEL_SEARCH_FILTER_H_ */
