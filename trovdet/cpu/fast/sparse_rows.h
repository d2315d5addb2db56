// Matrix generation for eight hashes per vector, NV vectors advanced in
// lock-step so that the long seeding chains hide each other's latency.
//
// Right after seeding, tap = 0 and feed = 334; draw k (k = 1, 2, ...) sets
// vec[334-k] = vec[334-k] + vec[607-k] and returns it. Feed never reaches a
// word that tap still has to read before draw 274, so the 60 draws of a row
// without rejection read only the words 274..333 and 547..606, each once and
// as seeded. Only those 120 words are formed; the chain itself still runs
// all 1,851 steps. A row whose draws might have been rejected is redone by
// the full generator.
#pragma once

#include <cstdint>

#include "brask/qd/lu_factor.h"
#include "consensus/veskrand/rng_source.h"
#include "cpu/fast/row_fallback.h"
#include "cpu/fast/seed_chain.h"

namespace trovdet::fast {

inline constexpr int kDim = qd::MatrixDim;
inline constexpr int kFeedFirst = 274;   // first word on the feed side
inline constexpr int kTapFirst = 547;    // first word on the tap side
inline constexpr int kDraws = 2 * kDim;  // draws per row without rejection
inline constexpr int kWarmup = 30;

// floor(s * kDiv3 / 2^52) = floor(s / 3), and the low 52 bits of that
// product give s mod 3 through a multiply-high by 3, for s < 2^50.
inline constexpr uint64_t kDiv3 = ((uint64_t{1} << 52) + 2) / 3;

// A draw value of 2^63 - 2 or more (after the top bit is cleared) may be
// rejected by Int63n: the n = 3 draw rejects both, the large draw the
// second. Doubling drops the top bit; this bound catches both.
inline constexpr uint64_t kRejectFrom = ~uint64_t{3};

// (d AND (2^63 - 1)) mod 3 for eight draws d, as doubles, given d2 = d + d.
// 2^48 = 1 mod 3, so the value is congruent to its low 48 bits plus its bits
// 48..62, which are d2's bits 49..63.
template <class V>
inline __attribute__((always_inline)) typename V::D ElementOf(typename V::I d, typename V::I d2) {
  const typename V::I s = V::add(V::and_(d, V::set1(kLow48)), V::template srl<49>(d2));
  const typename V::I t = V::lo52(V::set1(0), s, V::set1(kDiv3));
  return V::smallToDouble(V::hi52(V::set1(0), t, V::set1(3)));
}

// Advances NV vectors of chains `steps` steps. Kept out of line so that the
// long runs between the words the draws read compile to the same loop as
// the bare chain of ChainOnly, with every register to itself.
template <class V, int NV, bool Ulvar>
__attribute__((noinline)) void advance(typename V::I (&L)[NV], typename V::I (&hs)[NV],
                                       const Mix<V> (&mix)[NV], int steps) {
  const StepConsts<V> c = MakeStepConsts<V>();
  typename V::I l[NV], h[NV];
  for (int v = 0; v < NV; v++) {
    l[v] = L[v];
    h[v] = hs[v];
  }
  Mix<V> m[NV];
  for (int v = 0; v < NV; v++) m[v] = Ulvar ? mix[v] : Mix<V>{V::set1(0), V::set1(0x8000)};
  for (int i = 0; i < steps; i++)
    for (int v = 0; v < NV; v++) SeedStep<V>(l[v], h[v], m[v], c);
  for (int v = 0; v < NV; v++) {
    L[v] = l[v];
    hs[v] = h[v];
  }
}

// Buffers of one group: the matrices (NV blocks of 900 vectors, element
// (i, j) of block v at [v * 900 + 30 i + j], lane l its hash 8v + l) and the
// feed words of the current row.
template <class V, int NV>
struct GroupBuffers {
  typename V::D* mats;
  typename V::I* feed;  // 60 * NV
};

// Builds the matrices of NV * 8 hashes. words[k][v] holds seed word k of the
// hashes of vector v; hashes points at their 32-byte texts (for the test
// hook only).
template <class V, int NV, bool Ulvar>
void BuildGroup(const typename V::I (&words)[4][NV], const uint8_t* hashes,
                const GroupBuffers<V, NV>& buf) {
  using I = typename V::I;
  using D = typename V::D;
  const StepConsts<V> c = MakeStepConsts<V>();
  I cur[NV];
  for (int v = 0; v < NV; v++) cur[v] = V::set1(0);
  for (int row = 0; row < kDim; row++) {
    I raw[NV], L[NV], hs[NV];
    Mix<V> mix[NV];
    for (int v = 0; v < NV; v++) {
      raw[v] = V::xor_(cur[v], words[row % 4][v]);
      const I s = SeedValues<V>(raw[v]);
      SplitChain<V>(s, L[v], hs[v]);
      mix[v] = MixFor<V>(s, Ulvar);
    }
    auto step = [&]() __attribute__((always_inline)) {
      for (int v = 0; v < NV; v++) SeedStep<V>(L[v], hs[v], mix[v], c);
    };
    advance<V, NV, Ulvar>(L, hs, mix, kWarmup + 3 * kFeedFirst);
    for (int w = kFeedFirst; w < kFeedFirst + kDraws; w++) {
      I word[NV];
      step();
      for (int v = 0; v < NV; v++) word[v] = WordStart<V>(L[v]);
      step();
      for (int v = 0; v < NV; v++) word[v] = WordAdd<V>(word[v], L[v], veskrand::rngCooked[w]);
      step();
      for (int v = 0; v < NV; v++)
        buf.feed[(w - kFeedFirst) * NV + v] = WordEnd<V>(word[v], hs[v], L[v]);
    }

    // A test may alter a feed word of a lane; the same change is applied if
    // the row falls back to the full generator, so a crafted word can force
    // a real rejection.
    Tamper tampers[NV * 8];
    unsigned long long tampered = 0;
    if (const TamperHook hook = CurrentTamperHook()) {
      for (int lane = 0; lane < NV * 8; lane++) {
        alignas(64) uint64_t seeds[8];
        V::store(seeds, raw[lane / 8]);
        if (!hook(hashes + 32 * lane, row, static_cast<int64_t>(seeds[lane % 8]), &tampers[lane]))
          continue;
        tampered |= 1ull << lane;
        alignas(64) uint64_t f[8];
        I& slot = buf.feed[(tampers[lane].word - kFeedFirst) * NV + lane / 8];
        V::store(f, slot);
        f[lane % 8] = static_cast<uint64_t>(tampers[lane].value);
        slot = V::load(f);
      }
    }

    advance<V, NV, Ulvar>(L, hs, mix, 3 * (kTapFirst - kFeedFirst - kDraws));
    // One maximum over every draw of the group flags a possible rejection;
    // it is so rare that the whole group's row is then redone.
    I rej = V::set1(0);
    D* rowElems = buf.mats + row * kDim;
    // Tap word w pairs with feed word w - 273 in draw k = 607 - w: an even
    // k is the element of column k/2 - 1, an odd k a large draw.
    for (int w = kTapFirst; w < veskrand::rngLen; w += 2) {
      for (int half = 0; half < 2; half++) {
        I word[NV];
        step();
        for (int v = 0; v < NV; v++) word[v] = WordStart<V>(L[v]);
        step();
        for (int v = 0; v < NV; v++)
          word[v] = WordAdd<V>(word[v], L[v], veskrand::rngCooked[w + half]);
        step();
        for (int v = 0; v < NV; v++) {
          const I u = WordEnd<V>(word[v], hs[v], L[v]);
          const I d = V::add(u, buf.feed[(w + half - kTapFirst) * NV + v]);
          const I d2 = V::add(d, d);
          rej = V::maxU(rej, d2);
          if (half == 0) {
            rowElems[v * kDim * kDim + (veskrand::rngLen - w) / 2 - 1] = ElementOf<V>(d, d2);
          } else if (w == kTapFirst) {
            cur[v] = V::and_(d, V::set1(static_cast<uint64_t>(veskrand::rngMask)));
          }
        }
      }
    }

    if (V::geU(rej, V::set1(kRejectFrom)) != 0) {
      alignas(64) uint64_t seeds[NV * 8], curs[NV * 8];
      for (int v = 0; v < NV; v++) V::store(seeds + 8 * v, raw[v]);
      for (int lane = 0; lane < NV * 8; lane++) {
        double* elems = reinterpret_cast<double*>(rowElems + (lane / 8) * kDim * kDim) + lane % 8;
        const Tamper* t = ((tampered >> lane) & 1) != 0 ? &tampers[lane] : nullptr;
        curs[lane] =
            static_cast<uint64_t>(FullRow(static_cast<int64_t>(seeds[lane]), Ulvar, t, elems, 8));
        NoteFallback();
      }
      for (int v = 0; v < NV; v++) cur[v] = V::load(curs + 8 * v);
    }
  }
}

// Runs NV * 8 seeding chains `steps` steps from fixed starts, nothing else:
// the bound the matrix generation works against. Returns a checksum.
template <class V, int NV, bool Ulvar>
uint64_t ChainOnly(int64_t steps) {
  using I = typename V::I;
  I L[NV], hs[NV];
  Mix<V> mix[NV];
  for (int v = 0; v < NV; v++) {
    const I s = V::add(V::set1(0x9E3779B97F4A7C15ull * (v + 1)), V::set1(static_cast<uint64_t>(v)));
    SplitChain<V>(s, L[v], hs[v]);
    mix[v] = MixFor<V>(s, Ulvar);
  }
  for (int64_t done = 0; done < steps;) {
    const int n = static_cast<int>(steps - done < (1 << 30) ? steps - done : (1 << 30));
    advance<V, NV, Ulvar>(L, hs, mix, n);
    done += n;
  }
  I sum = V::set1(0);
  for (int v = 0; v < NV; v++) sum = V::xor3(sum, L[v], hs[v]);
  alignas(64) uint64_t out[8];
  V::store(out, sum);
  uint64_t r = 0;
  for (uint64_t x : out) r ^= x;
  return r;
}

}  // namespace trovdet::fast
