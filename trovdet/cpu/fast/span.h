// The fast CPU path over a span of hashes: matrices built a group at a time
// (NV vectors of eight hashes), G groups in a round, then the round's
// matrices factorised eight lanes at a time on the lanes type's Factor
// arithmetic. Instantiated once per instruction set.
#pragma once

#include <cstdint>
#include <cstring>

#include "brask/qd/matrix.h"
#include "cpu/fast/lu_lanes.h"
#include "cpu/fast/sparse_rows.h"

namespace trovdet::fast {

// Bytes of workspace a round of G groups of NV vectors needs.
template <class V, int NV, int G>
constexpr int64_t RoundWorkspaceBytes() {
  return int64_t{G} * NV * kDim * kDim * sizeof(typename V::D) +
         int64_t{NV} * kDraws * sizeof(typename V::I);
}

// The buffers of group g of a round: its matrices, and the feed words all
// groups share.
template <class V, int NV, int G>
GroupBuffers<V, NV> GroupBuffersAt(void* workspace, int g) {
  auto* mats = static_cast<typename V::D*>(workspace);
  return {mats + g * NV * kDim * kDim,
          reinterpret_cast<typename V::I*>(mats + G * NV * kDim * kDim)};
}

// Loads the seed words of up to NV * 8 hashes (missing lanes get zero
// hashes) into words and a padded copy of the hashes into padded.
template <class V, int NV>
void LoadWords(const uint8_t* hashes, int count, typename V::I (&words)[4][NV], uint8_t* padded) {
  std::memset(padded, 0, 32 * NV * 8);
  std::memcpy(padded, hashes, 32 * static_cast<size_t>(count));
  alignas(64) uint64_t w[4][NV * 8];
  for (int lane = 0; lane < NV * 8; lane++)
    for (int k = 0; k < 4; k++) w[k][lane] = qd::bytesToInt64(padded + 32 * lane + 8 * k);
  for (int k = 0; k < 4; k++)
    for (int v = 0; v < NV; v++) words[k][v] = V::load(w[k] + 8 * v);
}

// Factorises the eight matrices of block v and writes the results of its
// first `lanes` lanes to diags (30 per hash) and signs.
template <class V>
void FactorBlock(typename V::D* mats, int lanes, double* diags, int32_t* signs) {
  using F = typename V::Factor;  // same layout, its own arithmetic
  static_assert(sizeof(typename F::D) == sizeof(typename V::D));
  typename F::D diag[kDim];
  const unsigned odd = LuLanes<F>(reinterpret_cast<typename F::D*>(mats), diag);
  alignas(64) double col[8];
  for (int j = 0; j < kDim; j++) {
    F::stored(col, diag[j]);
    for (int l = 0; l < lanes; l++) diags[l * kDim + j] = col[l];
  }
  for (int l = 0; l < lanes; l++) signs[l] = ((odd >> l) & 1) != 0 ? -1 : 1;
}

// Builds the matrices of `count` hashes a round at a time into the
// workspace and calls done(mats, base, n) after each round of n hashes
// starting at hash base; mats holds their blocks of eight in order.
template <class V, int NV, int G, class Done>
void BuildRounds(const uint8_t* hashes, int64_t count, bool ulvar, void* workspace, Done done) {
  constexpr int group = NV * 8;
  for (int64_t base = 0; base < count; base += G * group) {
    const int64_t round = count - base < G * group ? count - base : G * group;
    for (int g = 0; g * group < round; g++) {
      const int n = static_cast<int>(round - g * group < group ? round - g * group : group);
      typename V::I words[4][NV];
      alignas(64) uint8_t padded[32 * group];
      LoadWords<V, NV>(hashes + 32 * (base + g * group), n, words, padded);
      if (ulvar) {
        BuildGroup<V, NV, true>(words, padded, GroupBuffersAt<V, NV, G>(workspace, g));
      } else {
        BuildGroup<V, NV, false>(words, padded, GroupBuffersAt<V, NV, G>(workspace, g));
      }
    }
    done(GroupBuffersAt<V, NV, G>(workspace, 0).mats, base, static_cast<int>(round));
  }
}

// Builds and factorises `count` matrices; workspace holds
// RoundWorkspaceBytes<V, NV, G>() bytes, 64-byte aligned.
template <class V, int NV, int G>
void FactorSpan(const uint8_t* hashes, int64_t count, bool ulvar, double* diags, int32_t* signs,
                void* workspace) {
  BuildRounds<V, NV, G>(hashes, count, ulvar, workspace,
                        [&](typename V::D* mats, int64_t base, int n) {
                          for (int b = 0; b * 8 < n; b++) {
                            const int lanes = n - 8 * b < 8 ? n - 8 * b : 8;
                            FactorBlock<V>(mats + b * kDim * kDim, lanes,
                                           diags + (base + 8 * b) * kDim, signs + base + 8 * b);
                          }
                        });
}

// Builds `count` matrices into row-major doubles (900 per hash).
template <class V, int NV, int G>
void BuildSpan(const uint8_t* hashes, int64_t count, bool ulvar, double* matrices,
               void* workspace) {
  BuildRounds<V, NV, G>(
      hashes, count, ulvar, workspace, [&](typename V::D* mats, int64_t base, int n) {
        alignas(64) double lanes[8];
        for (int e = 0; e < (n + 7) / 8 * kDim * kDim; e++) {
          V::stored(lanes, mats[e]);
          const int b = e / (kDim * kDim);
          for (int l = 0; l < 8 && 8 * b + l < n; l++)
            matrices[(base + 8 * b + l) * kDim * kDim + e % (kDim * kDim)] = lanes[l];
        }
      });
}

// Factorises `count` row-major matrices (900 doubles each) without changing
// them; workspace as for FactorSpan.
template <class V>
void LuSpan(const double* matrices, int64_t count, double* diags, int32_t* signs, void* workspace) {
  auto* block = static_cast<typename V::D*>(workspace);
  for (int64_t base = 0; base < count; base += 8) {
    const int n = static_cast<int>(count - base < 8 ? count - base : 8);
    alignas(64) double lanes[8];
    for (int e = 0; e < kDim * kDim; e++) {
      for (int l = 0; l < 8; l++) lanes[l] = l < n ? matrices[(base + l) * kDim * kDim + e] : 0.0;
      block[e] = V::loadd(lanes);
    }
    FactorBlock<V>(block, n, diags + base * kDim, signs + base);
  }
}

}  // namespace trovdet::fast
