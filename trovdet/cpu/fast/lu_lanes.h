// luFactor on eight matrices at once, one matrix per vector lane. Every lane
// performs exactly the rounded operations luFactor performs on its matrix,
// in the same order per element: pivot choice by strictly greater magnitude
// in row order, row interchange, scaling by the reciprocal (or division
// below the safe minimum, +0 for an infinite pivot), then the rank-one
// update with the product rounded before the difference. Lanes only differ
// in which rows they interchange, done with per-lane gathers and scatters.
//
// Steps run in pairs: the trailing block takes the updates of steps j and
// j+1 in one pass (one load and one store per element instead of two), in
// that order. That is the same sequence of rounded operations per element:
// step j+1 only needs step j applied to its pivot column, which is done
// first, and to its pivot row, which is computed on its own; an interchange
// of rows still waiting for step j carries their step-j multipliers along.
//
// The multipliers left of the current columns are never read again, and a
// pivot row is final once chosen, so neither is written back: only the
// pivots and the swap parity are results.
#pragma once

#include <cstdint>

#include "brask/qd/lu_factor.h"

namespace trovdet::fast {
namespace lu {

inline constexpr int n = qd::MatrixDim;
static_assert(n % 2 == 0, "steps are taken in pairs");

// Byte offsets of lane l of element pivots[l] in an array of vectors
// `stride` bytes apart: the gather and scatter offsets of an interchange.
template <class V>
inline __attribute__((always_inline)) typename V::I LaneOffsets(typename V::I pivots,
                                                                uint64_t stride) {
  alignas(64) static constexpr uint64_t lane[8] = {0, 8, 16, 24, 32, 40, 48, 56};
  return V::lo52(V::load(lane), pivots, V::set1(stride));
}

// Interchanges row j with row pivots[l] in the lanes l of swap, in columns
// from..n-1 (`offsets` from LaneOffsets with the row stride): the new row j
// goes to u (row j itself is not written), the old one to the pivot rows.
template <class V>
inline __attribute__((always_inline)) void interchange(typename V::D* a, int j, int from,
                                                       typename V::I offsets, typename V::K swap,
                                                       typename V::D* u) {
  using M = typename V::Move;  // same layout
  static_assert(sizeof(typename M::D) == sizeof(typename V::D));
  typename M::D* am = reinterpret_cast<typename M::D*>(a);
  typename M::D* um = reinterpret_cast<typename M::D*>(u);
  for (int k = from; k < n; k++) {
    const typename M::D old = am[j * n + k];
    um[k] = M::gatherIf(old, swap, offsets, am + k);
    M::scatterIf(am + k, swap, offsets, old);
  }
}

// How a step scales the entries below its pivot d, per lane.
template <class V>
struct Scaling {
  typename V::D d, r;
  typename V::K scaled, infinite, divided;

  // The multiplier of an entry x of the pivot column.
  __attribute__((always_inline)) typename V::D operator()(typename V::D x) const {
    constexpr typename V::K all = 0xFF;
    if (scaled == all) return V::mul(x, r);
    typename V::D t = V::selectd(scaled, x, V::mul(x, r));
    t = V::selectd(infinite, t, V::set1d(0.0));
    if (divided != 0) t = V::selectd(divided, t, V::div(x, d));
    return t;
  }
};

// A zero pivot neither scales nor interchanges (its lanes keep x); a NaN
// one is not zero, and is divided into the entries.
template <class V>
inline __attribute__((always_inline)) Scaling<V> scaling(typename V::D d, typename V::K nonzero) {
  using K = typename V::K;
  constexpr K all = 0xFF;
  const typename V::D zero = V::set1d(0.0);
  const K big = static_cast<K>(nonzero & V::ge(V::abs(d), V::set1d(qd::sfmin)));
  const typename V::D r = V::div(V::set1d(1.0), d);
  const K infinite = static_cast<K>(big & V::eqd(r, zero));
  return {d, r, static_cast<K>(big & ~infinite), infinite, static_cast<K>(nonzero & ~big & all)};
}

}  // namespace lu

// Factorises the eight matrices in a (900 vectors, element (i, k) at
// a[30 i + k]) in place; writes pivot j of every lane to diag[j] and returns
// the lanes with an odd number of interchanges.
template <class V>
typename V::K LuLanes(typename V::D* a, typename V::D* diag) {
  using D = typename V::D;
  using I = typename V::I;
  using K = typename V::K;
  constexpr int n = lu::n;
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

  // Pivot rows (from the pivot column on) and multipliers of steps j, j+1.
  D uA[n], uB[n], lA[n], lB[n];
  for (int j = 0; j < n; j += 2) {
    // Step j: its interchange, scaling, and column j+1, which feeds the
    // next pivot search.
    K nonzero = static_cast<K>(~V::eqd(m, zero) & all);
    K swap = static_cast<K>(nonzero & ~V::eq(p, V::set1(j)) & all);
    odd = static_cast<K>(odd ^ swap);
    const D* pivA = a + j * n;
    if (swap != 0) {
      lu::interchange<V>(a, j, j, lu::LaneOffsets<V>(p, n * sizeof(D)), swap, uA);
      pivA = uA;
    }
    diag[j] = pivA[j];
    const lu::Scaling<V> scaleA = lu::scaling<V>(pivA[j], nonzero);
    for (int i = j + 1; i < n; i++) {
      lA[i] = scaleA(a[i * n + j]);
      const D next = V::subd(a[i * n + j + 1], V::mul(lA[i], pivA[j + 1]));
      a[i * n + j + 1] = next;
      if (i == j + 1) {
        m = V::abs(next);
        p = V::set1(i);
      } else {
        search(next, i);
      }
    }

    // Step j+1. The last step has one row: no interchange, no scaling.
    const int j1 = j + 1;
    if (j1 == n - 1) {
      diag[j1] = a[j1 * n + j1];
      break;
    }
    nonzero = static_cast<K>(~V::eqd(m, zero) & all);
    swap = static_cast<K>(nonzero & ~V::eq(p, V::set1(j1)) & all);
    odd = static_cast<K>(odd ^ swap);
    // Rows j+1.. still wait for step j beyond column j+1: the pivot row is
    // interchanged as it stands, with its step-j multiplier, and then
    // takes step j by itself.
    D l = lA[j1];
    const D* rowB = a + j1 * n;
    if (swap != 0) {
      lu::interchange<V>(a, j1, j1, lu::LaneOffsets<V>(p, n * sizeof(D)), swap, uB);
      rowB = uB;
      using M = typename V::Move;
      auto* lm = reinterpret_cast<typename M::D*>(lA);
      const I at = lu::LaneOffsets<V>(p, sizeof(D));
      // Lane l takes the multiplier of row pivots[l], and that row row j1's.
      const typename M::D mine = lm[j1];
      lm[j1] = M::gatherIf(mine, swap, at, lm);
      M::scatterIf(lm, swap, at, mine);
      l = lA[j1];
    }
    diag[j1] = rowB[j1];
    const lu::Scaling<V> scaleB = lu::scaling<V>(rowB[j1], nonzero);
    for (int k = j1 + 1; k < n; k++) uB[k] = V::subd(rowB[k], V::mul(l, pivA[k]));
    // Rows j+2.. take both steps, four rows at a time sharing the pivot
    // rows' loads: first their multipliers and column j+2, in row order for
    // the next pivot search, then the rest of each row.
    const int j2 = j + 2;
    auto head = [&](int i) __attribute__((always_inline)) {
      lB[i] = scaleB(a[i * n + j1]);
      const D t = V::subd(a[i * n + j2], V::mul(lA[i], pivA[j2]));
      const D next = V::subd(t, V::mul(lB[i], uB[j2]));
      a[i * n + j2] = next;
      if (i == j2) {
        m = V::abs(next);
        p = V::set1(i);
      } else {
        search(next, i);
      }
    };
    int i = j2;
    for (; i + 3 < n; i += 4) {
      for (int t = 0; t < 4; t++) head(i + t);
      D* row = a + i * n;
      for (int k = j2 + 1; k < n; k++) {
        const D ua = pivA[k];
        const D ub = uB[k];
        for (int t = 0; t < 4; t++) {
          const D x = V::subd(row[t * n + k], V::mul(lA[i + t], ua));
          row[t * n + k] = V::subd(x, V::mul(lB[i + t], ub));
        }
      }
    }
    for (; i < n; i++) {
      head(i);
      for (int k = j2 + 1; k < n; k++) {
        const D x = V::subd(a[i * n + k], V::mul(lA[i], pivA[k]));
        a[i * n + k] = V::subd(x, V::mul(lB[i], uB[k]));
      }
    }
  }
  return odd;
}

}  // namespace trovdet::fast
