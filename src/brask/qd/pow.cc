/*
 * Computes the proof of work from a header hash. Det seeds a matrix from the hash, factors it and
 * finishes the determinant, and MiningTarget scales a difficulty into a capped target. DetMeets
 * compares the two exactly, and Check and VerifyBlock chain hashing, Det and, for VerifyBlock,
 * that comparison.
 */
#include "brask/qd/pow.h"

#include <cmath>

#include "brask/gpu/finish.h"
#include "brask/qd/matrix.h"

namespace qd {
namespace {

const common::BigInt multiplier{3000000000u};
const common::BigInt maxDet30x30{"2000000000000000000000000000000"};

}  // namespace

double Det(const common::Hash& hash, uint64_t height, Matrix* m) {
  Matrix local;
  double* a = m != nullptr ? m->data() : local.data();
  double diag[MatrixDim];
  // Heights from UlvarForkHeight on select the newer seeding, so 2979593 still uses the older one.
  const int32_t sign = HashPivots(hash.data.data(), height >= UlvarForkHeight, a, diag);
  return gpu::detFrom(diag, sign);
}

common::BigInt MiningTarget(const common::BigInt& difficulty) {
  common::BigInt t = difficulty * multiplier;
  // Example: difficulty 2854297 gives 8562891000000000, under the cap.
  if (t > maxDet30x30) return maxDet30x30;
  return t;
}

bool DetMeets(double det, const common::BigInt& target) {
  if (std::isnan(det)) return false;  // no order against any target
  return common::CompareExact(target, det) <= 0;
}

}  // namespace qd

namespace qd {

CheckResult Check(Header& h, uint64_t nonce, Matrix* m) {
  CheckResult r;
  r.hash = h.HashWithNonce(nonce);
  r.det = Det(r.hash, h.Height, m);
  return r;
}

bool VerifyBlock(const Header& h) {
  const Header copy = h;
  const double det = Det(copy.Hash(), copy.Height);
  // A header without a difficulty (only a hand-made one) counts as 0.
  const common::BigInt difficulty = copy.Difficulty ? *copy.Difficulty : common::BigInt(0);
  return DetMeets(det, MiningTarget(difficulty));
}

}  // namespace qd
