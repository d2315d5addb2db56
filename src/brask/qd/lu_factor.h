// The factorisation stage of the determinant: LU with partial pivoting in the
// operation order of LAPACK's unblocked DGETF2, on a row-major 30x30 matrix.
// The miner compares determinants by their bits, so the order of every
// rounded operation is fixed. Inline and allocation-free, compiled for the
// host and as CUDA device code from this one definition.
#pragma once

#include <math.h>

#include <cstdint>

#include "common/hostdevice.h"

namespace qd {

inline constexpr int MatrixDim = 30;                      // matrix order
inline constexpr int MatrixSize = MatrixDim * MatrixDim;  // elements, row-major
inline constexpr double sfmin = 0x1p-1022;                // smallest positive normal double

// Single rounded operations. On the device the explicit round-to-nearest
// intrinsics keep the compiler from fusing a product into a sum even if the
// build flags were lost; on the host -ffp-contract=off does the same.
TROV_HD TROV_FORCEINLINE double MulRn(double a, double b) {
#if defined(__CUDA_ARCH__)
  return __dmul_rn(a, b);
#else
  return a * b;
#endif
}
TROV_HD TROV_FORCEINLINE double SubRn(double a, double b) {
#if defined(__CUDA_ARCH__)
  return __dsub_rn(a, b);
#else
  return a - b;
#endif
}
TROV_HD TROV_FORCEINLINE double DivRn(double a, double b) {
#if defined(__CUDA_ARCH__)
  return __ddiv_rn(a, b);
#else
  return a / b;
#endif
}

// Factorises the row-major matrix `a` in place (multipliers below the
// diagonal, U on and above it), writes the 30 pivots u_0..u_29 to `diag` and
// returns the swap sign, +1 or -1.
TROV_HD inline int32_t luFactor(double* a, double* diag) {
  constexpr int n = MatrixDim;
  int32_t sign = 1;
  for (int j = 0; j < n; j++) {
    // Pivot search: strictly greater wins, so the upper row keeps ties and
    // a NaN is chosen only where it already stands.
    int p = j;
    double m = fabs(a[j * n + j]);
    for (int i = j + 1; i < n; i++) {
      const double v = fabs(a[i * n + j]);
      if (v > m) {
        p = i;
        m = v;
      }
    }
    double* rowJ = a + j * n;
    if (a[p * n + j] != 0.0) {  // a zero pivot neither interchanges nor scales
      if (p != j) {
        double* rowP = a + p * n;
        for (int k = 0; k < n; k++) {
          const double t = rowJ[k];
          rowJ[k] = rowP[k];
          rowP[k] = t;
        }
        sign = -sign;
      }
      if (j < n - 1) {
        const double d = rowJ[j];
        if (fabs(d) >= sfmin) {  // false for a NaN
          const double r = DivRn(1.0, d);
          for (int i = j + 1; i < n; i++) {
            // Scaling by a zero reciprocal (an infinite pivot) stores +0.
            a[i * n + j] = r == 0.0 ? 0.0 : MulRn(a[i * n + j], r);
          }
        } else {
          for (int i = j + 1; i < n; i++) a[i * n + j] = DivRn(a[i * n + j], d);
        }
      }
    }
    if (j < n - 1) {
      for (int i = j + 1; i < n; i++) {
        double* rowI = a + i * n;
        const double l = rowI[j];
        for (int k = j + 1; k < n; k++) rowI[k] = SubRn(rowI[k], MulRn(l, rowJ[k]));
      }
    }
  }
  for (int j = 0; j < n; j++) diag[j] = a[j * n + j];
  return sign;
}

}  // namespace qd
