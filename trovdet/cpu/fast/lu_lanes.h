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

    // The pivot row: row p of each lane. The rows some lane interchanges
    // with are listed first (no branch per row); each hands its values to
    // the pivot row and takes the old row j in those lanes, in place.
    const D* piv = rowJ;
    D pivBuf[n];
    if (swap != 0) {
      int rows[n];
      K masks[n];
      int count = 0;
      for (int i = j + 1; i < n; i++) {
        const K s = static_cast<K>(swap & V::eq(p, V::set1(i)));
        rows[count] = i;
        masks[count] = s;
        count += s != 0;
      }
      for (int k = j; k < n; k++) pivBuf[k] = rowJ[k];
      for (int c = 0; c < count; c++) {
        D* rowI = a + rows[c] * n;
        const K s = masks[c];
        for (int k = j; k < n; k++) {
          pivBuf[k] = V::selectd(s, pivBuf[k], rowI[k]);
          rowI[k] = V::selectd(s, rowI[k], rowJ[k]);
        }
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

    // Multiplier of a row: its column entry scaled as the pivot demands.
    auto multiplier = [&](D x) __attribute__((always_inline)) {
      if (scaled == all) return V::mul(x, r);
      D t = V::selectd(scaled, x, V::mul(x, r));
      t = V::selectd(infinite, t, zero);
      if (divided != 0) t = V::selectd(divided, t, V::div(x, d));
      return t;
    };
    // Column j+1 first, row by row in order: it feeds the next pivot search.
    D l[n];
    for (int i = j + 1; i < n; i++) {
      l[i] = multiplier(a[i * n + j]);
      const D next = V::subd(a[i * n + j + 1], V::mul(l[i], piv[j + 1]));
      a[i * n + j + 1] = next;
      if (i == j + 1) {
        m = V::abs(next);
        p = V::set1(i);
      } else {
        search(next, i);
      }
    }
    // The rest of the trailing block four rows at a time, sharing the pivot
    // row's loads.
    int i = j + 1;
    for (; i + 3 < n; i += 4) {
      D* row = a + i * n;
      for (int k = j + 2; k < n; k++) {
        const D u = piv[k];
        for (int t = 0; t < 4; t++) row[t * n + k] = V::subd(row[t * n + k], V::mul(l[i + t], u));
      }
    }
    for (; i < n; i++) {
      for (int k = j + 2; k < n; k++) a[i * n + k] = V::subd(a[i * n + k], V::mul(l[i], piv[k]));
    }
  }
  return odd;
}

}  // namespace trovdet::fast
