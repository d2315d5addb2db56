// The proof-of-work matrix of a header hash: rows seeded in turn from the
// hash's four big-endian words, two bounded draws per element. Inline and
// allocation-free, compiled for the host and as CUDA device code, so the CPU
// determinant and every device backend build the very same matrix.
#pragma once

#include <cstdint>

#include "brask/qd/lu_factor.h"
#include "common/hostdevice.h"
#include "consensus/veskrand/rng_source.h"

namespace qd {

inline constexpr int HashLen = 32;  // bytes of a header hash

// Bytes b[0..7] as a big-endian 64-bit word.
TROV_HD TROV_FORCEINLINE uint64_t bytesToInt64(const uint8_t* b) {
  uint64_t w = 0;
  for (int i = 0; i < 8; i++) w = (w << 8) | b[i];
  return w;
}

// Fills the row-major 30x30 matrix `m` with the values 0, 1, 2 drawn from the
// 32-byte `hash`; `ulvar` selects the second-era seeding.
TROV_HD inline void BuildMatrix(const uint8_t* hash, bool ulvar, double* m) {
  uint64_t words[4];
  for (int k = 0; k < 4; k++) words[k] = bytesToInt64(hash + 8 * k);
  veskrand::rngSource src;
  uint64_t cur = 0;
  for (int i = 0; i < MatrixDim; i++) {
    cur ^= words[i % 4];
    if (ulvar) {
      src.Seed_UlvarFork(static_cast<int64_t>(cur));
    } else {
      src.Seed(static_cast<int64_t>(cur));
    }
    for (int j = 0; j < MatrixDim; j++) {
      // The large draw only moves the chain on; the row's last one is kept
      // in cur for the next row's seed.
      cur = static_cast<uint64_t>(veskrand::int63n(src, veskrand::rngMask));
      m[i * MatrixDim + j] = static_cast<double>(veskrand::int63n(src, 3));
    }
  }
}

// Builds the matrix of `hash` into the workspace `m` and factorises it there:
// writes the 30 pivots to `diag` and returns the swap sign.
TROV_HD inline int32_t HashPivots(const uint8_t* hash, bool ulvar, double* m, double* diag) {
  BuildMatrix(hash, ulvar, m);
  return luFactor(m, diag);
}

}  // namespace qd
