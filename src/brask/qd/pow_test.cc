/*
 * Tests the proof-of-work functions against exact arithmetic. The stored self-test hash is
 * expanded into its matrix, and a rational elimination gives the true determinant, which Det must
 * match to a relative 10^-12 in both seeding eras. Check must reproduce the stored hash, and the
 * next nonce must fail. MiningTarget's cap and DetMeets's exact comparison are checked on boundary
 * tables.
 */
#include "brask/qd/pow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "brask/gpu/finish.h"
#include "brask/qd/header_json.h"
#include "brask/qd/matrix.h"
#include "brask/qd/selftest.h"
#include "common/bigint.h"

namespace qd {
namespace {

// The hash of the self-test block's header; the rows and determinants below are the values
// expected for it.
const char* const kSelfTestHash =
    "0x8abde557785f05072a47ad7aa6466af0ec4e6cd79964d9f8609d2f9c5eae0d02";
constexpr uint64_t kSelfTestHeight = 9262262;

common::Hash selfTestHash() { return common::HexToHash(kSelfTestHash).value(); }

// Compares doubles by bit pattern, so results must be identical, down to the sign of zero.
uint64_t bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

using Rational = boost::multiprecision::cpp_rational;

// A finite double as the exact rational it stands for.
Rational exactly(double d) {
  int e = 0;
  // frexp gives d = frac x 2^e with |frac| in [0.5, 1), so frac x 2^53 is an exact integer.
  // Example: 2.5 gives 0.625 and e = 2, so r = 5 x 2^50, e becomes -51, and the result is 5/2.
  const double frac = std::frexp(d, &e);
  Rational r(static_cast<int64_t>(std::ldexp(frac, 53)));
  e -= 53;
  const common::BigInt scale = common::BigInt(1) << std::abs(e);
  return e >= 0 ? Rational(r * scale) : Rational(r / scale);
}

// The exact determinant of an integer matrix by rational elimination.
common::BigInt ExactDet(const double* m) {
  std::vector<Rational> a;
  for (int i = 0; i < MatrixSize; i++) a.push_back(exactly(m[i]));
  Rational det = 1;
  for (int j = 0; j < MatrixDim; j++) {
    int p = j;
    while (p < MatrixDim && a[p * MatrixDim + j] == 0) p++;
    // A column with no nonzero pivot makes the matrix singular.
    if (p == MatrixDim) return 0;
    if (p != j) {
      for (int k = 0; k < MatrixDim; k++) std::swap(a[j * MatrixDim + k], a[p * MatrixDim + k]);
      det = -det;
    }
    det *= a[j * MatrixDim + j];
    for (int i = j + 1; i < MatrixDim; i++) {
      const Rational l = a[i * MatrixDim + j] / a[j * MatrixDim + j];
      for (int k = j; k < MatrixDim; k++) a[i * MatrixDim + k] -= l * a[j * MatrixDim + k];
    }
  }
  // Integer entries give an integer determinant, so the denominator must be 1.
  EXPECT_EQ(denominator(det), 1);
  return numerator(det);
}

// Det agrees with the exact value to about the rounding of 30 logarithms.
void expectNear(double det, const common::BigInt& exact) {
  const Rational diff = exactly(det) - Rational(exact);
  // The bound is relative, 10^-12 of the exact value, so for an exact 0 only an exact 0 passes.
  EXPECT_LT(abs(diff), abs(Rational(exact)) / 1000000000000) << det << " vs " << exact;
}

TEST(Matrix, SelfTestHashRows) {
  const common::Hash h = selfTestHash();
  // The hash bytes read as big-endian 64-bit words: the first eight bytes, 8a bd ... 07, give
  // 0x8abde557785f0507.
  EXPECT_EQ(bytesToInt64(h.data.data()), 0x8abde557785f0507u);
  EXPECT_EQ(bytesToInt64(h.data.data() + 8), 0x2a47ad7aa6466af0u);
  EXPECT_EQ(bytesToInt64(h.data.data() + 16), 0xec4e6cd79964d9f8u);
  EXPECT_EQ(bytesToInt64(h.data.data() + 24), 0x609d2f9c5eae0d02u);

  double m[MatrixSize];
  // Spot-checks rows 0, 1 and 29 of the newer-era matrix.
  BuildMatrix(h.data.data(), true, m);
  const struct {
    int row;
    int values[MatrixDim];
  } rows[] = {
      {0,
       {0, 0, 2, 1, 0, 2, 1, 1, 2, 1, 0, 0, 2, 1, 0, 2, 2, 0, 2, 0, 0, 1, 0, 2, 2, 2, 2, 0, 0, 2}},
      {1,
       {1, 1, 2, 2, 2, 0, 0, 0, 0, 2, 2, 2, 0, 2, 0, 0, 1, 2, 0, 2, 1, 0, 1, 1, 2, 0, 2, 2, 2, 0}},
      {29,
       {1, 1, 0, 0, 2, 2, 0, 0, 0, 2, 0, 2, 0, 2, 2, 1, 0, 2, 2, 0, 2, 1, 1, 0, 2, 0, 2, 1, 1, 1}},
  };
  for (const auto& r : rows) {
    for (int j = 0; j < MatrixDim; j++) {
      EXPECT_EQ(m[r.row * MatrixDim + j], r.values[j]) << "row " << r.row << " col " << j;
    }
  }
}

TEST(Det, SelfTestHashInBothEras) {
  const common::Hash h = selfTestHash();
  Matrix m;

  const double det = Det(h, kSelfTestHeight, &m);
  double built[MatrixSize];
  BuildMatrix(h.data.data(), true, built);
  const common::BigInt exact = ExactDet(built);
  EXPECT_EQ(exact, common::BigInt("29027621874804063"));
  expectNear(det, exact);
  // 29027621874804063 lies above the target 8562891000000000 that difficulty 2854297 gives, so the
  // block meets it.
  EXPECT_TRUE(DetMeets(det, MiningTarget(2854297)));
  EXPECT_EQ(MiningTarget(2854297), common::BigInt("8562891000000000"));
  // The workspace is optional and changes nothing.
  EXPECT_EQ(bits(Det(h, kSelfTestHeight)), bits(det));

  // Height 2979593 is the last of the first era.
  const double old = Det(h, UlvarForkHeight - 1);
  BuildMatrix(h.data.data(), false, built);
  const common::BigInt oldExact = ExactDet(built);
  EXPECT_EQ(oldExact, common::BigInt("-18592450268310"));
  expectNear(old, oldExact);
  EXPECT_LT(old, 0);
  // At UlvarForkHeight itself the newer seeding applies, giving the same bits as at the block's
  // height.
  EXPECT_EQ(bits(Det(h, UlvarForkHeight)), bits(det));
}

TEST(Det, EqualsDetFromOfLuFactor) {
  // A zero hash seeds every row from the replacement seed.
  common::Hash h;
  for (uint64_t height : {uint64_t{0}, UlvarForkHeight}) {
    double m[MatrixSize], diag[MatrixDim];
    BuildMatrix(h.data.data(), height >= UlvarForkHeight, m);
    const int32_t sign = luFactor(m, diag);
    // Det must equal luFactor followed by detFrom on the built matrix, bit for bit, in both eras.
    EXPECT_EQ(bits(Det(h, height)), bits(gpu::detFrom(diag, sign)));
  }
}

TEST(Check, SelfTestNonceAndItsTamperedTwin) {
  Header h = ParseHeader(selfTestHeader).value();
  const std::optional<std::string> witness = h.Witness;
  const bool verified = VerifyBlock(h);
  EXPECT_TRUE(verified);
  EXPECT_EQ(h.Witness, witness);  // VerifyBlock works on a copy

  Header mined = h;
  mined.Witness.reset();
  Matrix m;
  // Check writes the nonce's decimal text into the witness. It must reproduce the self-test hash
  // and the determinant that Det gives for that hash.
  const CheckResult ok = Check(mined, 2668359832208710252u, &m);
  EXPECT_EQ(mined.Witness, std::optional<std::string>("2668359832208710252"));
  EXPECT_EQ(ok.hash.Hex(), kSelfTestHash);
  EXPECT_EQ(bits(ok.det), bits(Det(selfTestHash(), kSelfTestHeight)));

  // The next nonce gives a hash whose exact determinant is negative, so it is below the positive
  // target.
  const CheckResult bad = Check(mined, 2668359832208710253u);
  double built[MatrixSize];
  BuildMatrix(bad.hash.data.data(), true, built);
  const common::BigInt exact = ExactDet(built);
  EXPECT_EQ(exact, common::BigInt("-47657105231757"));
  expectNear(bad.det, exact);
  EXPECT_FALSE(DetMeets(bad.det, MiningTarget(*h.Difficulty)));
}

TEST(MiningTarget, CapsAt2e30) {
  const struct {
    const char* difficulty;
    const char* target;
  } cases[] = {
      {"0", "0"},
      {"666666666666666666666", "1999999999999999999998000000000"},
      {"666666666666666666667", "2000000000000000000000000000000"},
      {"99999999999999999999999999", "2000000000000000000000000000000"},
  };
  // 666666666666666666666 x 3,000,000,000 is just under 2 x 10^30 and passes through. One more
  // gives 2000000000000000000001000000000, which is capped.
  for (const auto& c : cases)
    EXPECT_EQ(MiningTarget(common::BigInt(c.difficulty)), common::BigInt(c.target)) << c.difficulty;
}

TEST(DetMeets, ExactComparison) {
  const double inf = std::numeric_limits<double>::infinity();
  const common::BigInt twoTo60 = common::BigInt(1) << 60;
  const common::BigInt odd = twoTo60 + 1;  // between two doubles
  const struct {
    double det;
    common::BigInt target;
    bool meets;
  } cases[] = {
      {0x1p60, twoTo60, true},
      {std::nextafter(0x1p60, 0), twoTo60, false},
      {0x1p60, odd, false},  // rounding the target to a double would say true
      {std::nextafter(0x1p60, inf), odd, true},
      {0.0, 0, true},
      {-0.0, 0, true},
      {-0.0, 1, false},
      {-1.0, 1, false},
      {-1.0, 0, false},
      {inf, common::BigInt("2000000000000000000000000000000"), true},
      {-inf, common::BigInt("-2000000000000000000000000000000"), false},
      // A fractional determinant against the integers around it.
      {2.5, 2, true},
      {2.5, 3, false},
      {-2.5, -2, false},
      {-2.5, -3, true},
      // Past 2^63 and 2^64, where no machine integer holds both sides.
      {0x1p64, common::BigInt(1) << 64, true},
      {0x1p64, (common::BigInt(1) << 64) + 1, false},
      {-0x1p64, -(common::BigInt(1) << 64) - 1, true},
      {-0x1p64, -(common::BigInt(1) << 64) + 1, false},
      {0x1p63, (common::BigInt(1) << 63) - 1, true},
      {std::nextafter(0x1p63, 0), common::BigInt(1) << 62 << 1, false},
      {1e300, common::FromDouble(1e300), true},
      {1e300, common::FromDouble(1e300) + 1, false},
      {NAN, 0, false},
      {-NAN, common::BigInt(-5), false},
  };
  // Each case tests target <= det on exact values, so a target that lies between two adjacent
  // doubles is decided by its exact position.
  for (const auto& c : cases)
    EXPECT_EQ(DetMeets(c.det, c.target), c.meets) << c.det << " vs " << c.target;
  // MiningTarget(0) is 0, which both signed zeros meet.
  EXPECT_TRUE(DetMeets(0.0, MiningTarget(0)));
  EXPECT_TRUE(DetMeets(-0.0, MiningTarget(0)));
}

}  // namespace
}  // namespace qd
