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
  using I = typename V::I;
  using K = typename V::K;
  constexpr int n = qd::MatrixDim;
  constexpr K all = 0xFF;
  const D zero = V::set1d(0.0);
  K odd = 0;

  // The pivot search of a column runs over its rows in order as they are
  // formed: the strictly greater magnitude wins, so the upper row keeps
  // ties, and a NaN is chosen only where the search starts.
  D m = V::abs(a[0]);
  I p = V::set1(0);
  auto search = [&](D v, int i) __attribute__((always_inline)) {
    const K gt = V::gt(V::abs(v), m);
    m = V::selectd(gt, m, V::abs(v));
    p = V::select(gt, p, V::set1(i));
  };
  for (int i = 1; i < n; i++) search(a[i * n], i);

  for (int j = 0; j < n; j++) {
    D* rowJ = a + j * n;
    // A zero pivot neither interchanges nor scales; a NaN one is not zero.
    const K nonzero = static_cast<K>(~V::eqd(m, zero) & all);
    const K swap = static_cast<K>(nonzero & ~V::eq(p, V::set1(j)) & all);
    odd = static_cast<K>(odd ^ swap);

    // The pivot row: row p of each lane; rowsIn[i] marks the lanes whose
    // old row j moves to row i.
    const D* piv = rowJ;
    D pivBuf[n];
    K rowsIn[n] = {};
    if (swap != 0) {
      for (int k = j; k < n; k++) pivBuf[k] = V::loadd(reinterpret_cast<const double*>(rowJ + k));
      for (int i = j + 1; i < n; i++) {
        const K s = static_cast<K>(swap & V::eq(p, V::set1(i)));
        rowsIn[i] = s;
        if (s == 0) continue;
        for (int k = j; k < n; k++) pivBuf[k] = V::selectd(s, pivBuf[k], a[i * n + k]);
      }
      piv = pivBuf;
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
      const K s = rowsIn[i];
      const D* src = rowI;
      D moved[n];
      if (s != 0) {  // rare: blend the old row j in where it moves here
        for (int k = j; k < n; k++) moved[k] = V::selectd(s, rowI[k], rowJ[k]);
        src = moved;
      }
      D l = src[j];
      if (scaled == all) {
        l = V::mul(l, r);
      } else {
        D t = V::selectd(scaled, l, V::mul(l, r));
        t = V::selectd(infinite, t, zero);
        if (divided != 0) t = V::selectd(divided, t, V::div(l, d));
        l = t;
      }
      // Column j+1 first: it feeds the next pivot search.
      const D next = V::subd(src[j + 1], V::mul(l, piv[j + 1]));
      rowI[j + 1] = next;
      if (i == j + 1) {
        m = V::abs(next);
        p = V::set1(i);
      } else {
        search(next, i);
      }
      for (int k = j + 2; k < n; k++) rowI[k] = V::subd(src[k], V::mul(l, piv[k]));
    }
  }
  return odd;
}

}  // namespace trovdet::fast
