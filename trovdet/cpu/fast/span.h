// The fast CPU path over a span of hashes: matrices built a group at a time
// (NV vectors of eight hashes), then factorised eight lanes at a time.
// Instantiated once per instruction set.
#pragma once

#include <cstdint>
#include <cstring>

#include "brask/qd/matrix.h"
#include "cpu/fast/lu_lanes.h"
#include "cpu/fast/sparse_rows.h"

namespace trovdet::fast {

// Bytes of workspace a group of NV vectors needs.
template <class V, int NV>
constexpr int64_t groupWorkspaceBytes() {
  return int64_t{NV} * kDim * kDim * sizeof(typename V::D) +
         int64_t{NV} * kDraws * sizeof(typename V::I);
}

template <class V, int NV>
GroupBuffers<V, NV> groupBuffers(void* workspace) {
  auto* mats = static_cast<typename V::D*>(workspace);
  return {mats, reinterpret_cast<typename V::I*>(mats + NV * kDim * kDim)};
}

// Loads the seed words of up to NV * 8 hashes (missing lanes get zero
// hashes) into words and a padded copy of the hashes into padded.
template <class V, int NV>
void loadWords(const uint8_t* hashes, int count, typename V::I (&words)[4][NV], uint8_t* padded) {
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
void factorBlock(typename V::D* mats, int lanes, double* diags, int32_t* signs) {
  typename V::D diag[kDim];
  const unsigned odd = luLanes<V>(mats, diag);
  alignas(64) double col[8];
  for (int j = 0; j < kDim; j++) {
    V::stored(col, diag[j]);
    for (int l = 0; l < lanes; l++) diags[l * kDim + j] = col[l];
  }
  for (int l = 0; l < lanes; l++) signs[l] = ((odd >> l) & 1) != 0 ? -1 : 1;
}

// Builds the matrices of `count` hashes a group at a time into the group
// buffers of `workspace` and calls done(buffers, base, n) after each group
// of n hashes starting at hash base.
template <class V, int NV, class Done>
void buildGroups(const uint8_t* hashes, int64_t count, bool ulvar, void* workspace, Done done) {
  const GroupBuffers<V, NV> buf = groupBuffers<V, NV>(workspace);
  constexpr int group = NV * 8;
  for (int64_t base = 0; base < count; base += group) {
    const int n = static_cast<int>(count - base < group ? count - base : group);
    typename V::I words[4][NV];
    alignas(64) uint8_t padded[32 * group];
    loadWords<V, NV>(hashes + 32 * base, n, words, padded);
    if (ulvar) {
      buildGroup<V, NV, true>(words, padded, buf);
    } else {
      buildGroup<V, NV, false>(words, padded, buf);
    }
    done(buf, base, n);
  }
}

// Builds and factorises `count` matrices; workspace holds
// groupWorkspaceBytes<V, NV>() bytes, 64-byte aligned.
template <class V, int NV>
void factorSpan(const uint8_t* hashes, int64_t count, bool ulvar, double* diags, int32_t* signs,
                void* workspace) {
  buildGroups<V, NV>(hashes, count, ulvar, workspace,
                     [&](const GroupBuffers<V, NV>& buf, int64_t base, int n) {
                       for (int v = 0; v * 8 < n; v++) {
                         const int lanes = n - 8 * v < 8 ? n - 8 * v : 8;
                         factorBlock<V>(buf.mats + v * kDim * kDim, lanes,
                                        diags + (base + 8 * v) * kDim, signs + base + 8 * v);
                       }
                     });
}

// Builds `count` matrices into row-major doubles (900 per hash).
template <class V, int NV>
void buildSpan(const uint8_t* hashes, int64_t count, bool ulvar, double* matrices,
               void* workspace) {
  buildGroups<V, NV>(
      hashes, count, ulvar, workspace, [&](const GroupBuffers<V, NV>& buf, int64_t base, int n) {
        alignas(64) double lanes[8];
        for (int e = 0; e < NV * kDim * kDim; e++) {
          V::stored(lanes, buf.mats[e]);
          const int v = e / (kDim * kDim);
          for (int l = 0; l < 8 && 8 * v + l < n; l++)
            matrices[(base + 8 * v + l) * kDim * kDim + e % (kDim * kDim)] = lanes[l];
        }
      });
}

// Factorises `count` row-major matrices (900 doubles each) without changing
// them; workspace as for factorSpan.
template <class V, int NV>
void luSpan(const double* matrices, int64_t count, double* diags, int32_t* signs, void* workspace) {
  auto* block = static_cast<typename V::D*>(workspace);
  for (int64_t base = 0; base < count; base += 8) {
    const int n = static_cast<int>(count - base < 8 ? count - base : 8);
    alignas(64) double lanes[8];
    for (int e = 0; e < kDim * kDim; e++) {
      for (int l = 0; l < 8; l++) lanes[l] = l < n ? matrices[(base + l) * kDim * kDim + e] : 0.0;
      block[e] = V::loadd(lanes);
    }
    factorBlock<V>(block, n, diags + base * kDim, signs + base);
  }
}

}  // namespace trovdet::fast
