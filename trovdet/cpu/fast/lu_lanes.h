// luFactor on eight matrices at once, one matrix per vector lane. Every lane
// performs exactly the rounded operations luFactor performs on its matrix,
// in the same order per element: pivot choice by strictly greater magnitude
// in row order, row interchange, scaling by the reciprocal (or division
// below the safe minimum, +0 for an infinite pivot), then the rank-one
// update with the product rounded before the difference. Lanes only differ
// in which rows they interchange, done with per-lane selects.
//
// The multipliers left of the current column are never read again, and the
// pivot row is final once chosen, so neither is written back: only the
// pivots and the swap parity are results.
#pragma once

#include "brask/qd/lu_factor.h"

namespace trovdet::fast {

// Factorises the eight matrices in a (900 vectors, element (i, k) at
// a[30 i + k]) in place; writes pivot j of every lane to diag[j] and returns
// the lanes with an odd number of interchanges.
template <class V>
typename V::K luLanes(typename V::D* a, typename V::D* diag) {
  using D = typename V::D;
  using K = typename V::K;
  constexpr int n = qd::MatrixDim;
  constexpr K all = 0xFF;
  const D zero = V::set1d(0.0);
  K odd = 0;
  for (int j = 0; j < n; j++) {
    D* rowJ = a + j * n;
    D m = V::abs(rowJ[j]);
    typename V::I p = V::set1(j);
    for (int i = j + 1; i < n; i++) {
      const K gt = V::gt(V::abs(a[i * n + j]), m);
      m = V::selectd(gt, m, V::abs(a[i * n + j]));
      p = V::select(gt, p, V::set1(i));
    }
    // A zero pivot neither interchanges nor scales; a NaN one is not zero.
    const K nonzero = static_cast<K>(~V::eqd(m, zero) & all);
    const K swap = static_cast<K>(nonzero & ~V::eq(p, V::set1(j)) & all);
    odd = static_cast<K>(odd ^ swap);

    // The pivot row: row p of each lane.
    D piv[n];
    for (int k = j; k < n; k++) piv[k] = rowJ[k];
    K rowsIn[n] = {};
    if (swap != 0) {
      for (int i = j + 1; i < n; i++) {
        const K s = static_cast<K>(swap & V::eq(p, V::set1(i)));
        rowsIn[i] = s;
        if (s == 0) continue;
        for (int k = j; k < n; k++) piv[k] = V::selectd(s, piv[k], a[i * n + k]);
      }
    }
    diag[j] = piv[j];
    if (j == n - 1) break;

    const D d = piv[j];
    const K big = static_cast<K>(nonzero & V::ge(V::abs(d), V::set1d(qd::sfmin)));
    const D r = V::div(V::set1d(1.0), d);
    const K infinite = static_cast<K>(big & V::eqd(r, zero));
    const K scaled = static_cast<K>(big & ~infinite);
    const K divided = static_cast<K>(nonzero & ~big & all);

    for (int i = j + 1; i < n; i++) {
      D* rowI = a + i * n;
      const K s = rowsIn[i];  // lanes whose old row j moves here
      D l = s == 0 ? rowI[j] : V::selectd(s, rowI[j], rowJ[j]);
      if (scaled == all) {
        l = V::mul(l, r);
      } else {
        D t = V::selectd(scaled, l, V::mul(l, r));
        t = V::selectd(infinite, t, zero);
        if (divided != 0) t = V::selectd(divided, t, V::div(l, d));
        l = t;
      }
      if (s == 0) {
        for (int k = j + 1; k < n; k++) rowI[k] = V::subd(rowI[k], V::mul(l, piv[k]));
      } else {
        for (int k = j + 1; k < n; k++) {
          const D v = V::selectd(s, rowI[k], rowJ[k]);
          rowI[k] = V::subd(v, V::mul(l, piv[k]));
        }
      }
    }
  }
  return odd;
}

}  // namespace trovdet::fast
