// The trov proof of work: the determinant of the matrix a header hash seeds,
// the block target derived from a difficulty, the exact comparison of a
// determinant with a big-integer target, and the CPU confirmation of a nonce.
#pragma once

#include <array>
#include <cstdint>

#include "brask/qd/header.h"
#include "brask/qd/lu_factor.h"
#include "common/bigint.h"
#include "common/hash.h"

namespace qd {

// The first height whose rows are seeded with Seed_UlvarFork.
inline constexpr uint64_t UlvarForkHeight = 2979594;

// A 30x30 row-major matrix workspace.
using Matrix = std::array<double, MatrixSize>;

// The determinant of the matrix that `hash` seeds in the era of `height`,
// as the fixed sequence of double operations gives it. `m`, when given, is
// used as the workspace and holds the factors afterwards.
double Det(const common::Hash& hash, uint64_t height, Matrix* m = nullptr);

// difficulty x 3,000,000,000, capped at 2 x 10^30. A new value every call.
common::BigInt MiningTarget(const common::BigInt& difficulty);

// det >= target, compared exactly. -0 equals 0, +inf meets every target,
// -inf none, and a NaN meets no target.
bool DetMeets(double det, const common::BigInt& target);

// The outcome of Check.
struct CheckResult {
  common::Hash hash;
  double det;
};

// Hashes `h` with `nonce` (leaving the nonce's decimal text in h.Witness) and
// computes the hash's determinant at h.Height. Compares with no target.
CheckResult Check(Header& h, uint64_t nonce, Matrix* m = nullptr);

// Whether the header's own witness gives a determinant that meets its
// difficulty's target. Leaves `h` unchanged.
bool VerifyBlock(const Header& h);

}  // namespace qd
