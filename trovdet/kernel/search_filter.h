/* The search's filter: whether a hash whose matrix factorised to these
 * pivots and swap sign may have a determinant that meets the target a
 * filter limit was made from. Written in the common subset of C, C++, CUDA
 * C++ and OpenCL C, so every backend applies the same test.
 *
 * The limit comes from the host (gpu::filterLimit, from boundFor): the
 * answer 0 is given only when the product of the absolute pivots is below
 * the limit with every pivot in [2^-30, 2^30), or when the sign is
 * negative; finish_bound.cc proves that the determinant detFrom finishes
 * from such pivots is then below the target, whatever order the 29
 * multiplications run in. Everything else (zeros, subnormals, infinities,
 * NaN, a limit of 0 or less) answers 1: the host finishes it exactly. */
#ifndef TROVDET_KERNEL_SEARCH_FILTER_H_
#define TROVDET_KERNEL_SEARCH_FILTER_H_

#if !defined(__OPENCL_VERSION__) && !defined(__CUDACC__)
#include <math.h>
#endif

#ifndef TROV_SEARCH_FN
#if defined(__CUDACC__)
#define TROV_SEARCH_FN static __device__ __host__ inline
#else
#define TROV_SEARCH_FN static inline
#endif
#endif

/* 1 when the determinant may meet the target (the hash is a candidate),
 * 0 when it certainly does not. `sign` is the swap sign, +1 or -1. */
TROV_SEARCH_FN int trov_may_meet(const double* pivots, int sign, double limit) {
  if (!(limit > 0)) return 1;
  int negative = sign < 0;
  double product = 1.0;
  for (int j = 0; j < 30; j++) {
    const double u = pivots[j];
    const double a = fabs(u);
    if (!(a >= 0x1p-30 && a < 0x1p30)) return 1; /* false for NaN too */
    if (u < 0) negative = !negative;
    product *= a;
  }
  if (negative) return 0;
  return !(product < limit);
}

#endif /* TROVDET_KERNEL_SEARCH_FILTER_H_ */
