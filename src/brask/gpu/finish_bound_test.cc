#include "brask/gpu/finish_bound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "brask/gpu/finish.h"
#include "brask/qd/pow.h"

namespace gpu {
namespace {

// Pivots as a 30x30 matrix of 0, 1 and 2 tends to give: magnitudes from
// about 1/8 to 8, either sign.
void randomPivots(std::mt19937_64& rng, double* u) {
  std::uniform_real_distribution<double> mag(-3, 3);
  for (int j = 0; j < 30; j++) u[j] = std::exp2(mag(rng)) * (rng() % 5 == 0 ? -1 : 1);
}

// Targets on both sides of det: relative offsets from far to the last
// integer, the integers next to it, and far above and below.
std::vector<common::BigInt> targetsAround(double det) {
  std::vector<common::BigInt> out;
  const double mag = std::fabs(det);
  for (double rel : {1e-1, 1e-3, 3e-5, 1e-5, 1e-7, 1e-9, 1e-12, 0.0}) {
    for (double side : {-1.0, 1.0}) {
      const common::BigInt t = common::FromDouble(mag * (1 + side * rel));
      out.push_back(t);
      out.push_back(t + static_cast<int>(side));
      out.push_back(-t);
    }
  }
  out.push_back(common::BigInt(1));
  out.push_back(common::BigInt(0));
  const common::BigInt huge =
      boost::multiprecision::pow(common::BigInt(10), 400);  // beyond any double
  out.push_back(huge);
  out.push_back(huge - 1);
  return out;
}

// The decision with the estimate equals DetMeets of the exact determinant:
// a result is skipped only when the exact value fails the target. Random
// pivot sets, targets on both sides at every distance.
TEST(CertainlyBelow, NeverSkipsAResultThatMeetsTheTarget) {
  std::mt19937_64 rng(11);
  int skipped = 0, finished = 0;
  for (int trial = 0; trial < 4000; trial++) {
    double u[30];
    randomPivots(rng, u);
    const double sign = rng() % 2 ? 1.0 : -1.0;
    const double det = detFrom(u, sign);
    for (const common::BigInt& t : targetsAround(det)) {
      const bool meets = qd::DetMeets(det, t);
      const bool skip = CertainlyBelow(u, sign, BoundFor(t));
      ASSERT_FALSE(skip && meets) << "trial " << trial << " target " << t.str();
      (skip ? skipped : finished)++;
      // Decided with the estimate, falling back to the exact value: the same
      // answer.
      EXPECT_EQ(!skip && qd::DetMeets(detFrom(u, sign), t), meets);
      // And it does decide every target well above the determinant.
      if (t > 0 && common::CompareExact(t, std::fabs(det) * (1 + 1e-4)) > 0) {
        EXPECT_TRUE(skip) << t.str();
      }
    }
  }
  EXPECT_GT(skipped, 0);
  EXPECT_GT(finished, 0);
}

// Targets far above the determinant are decided; near ones are left to the
// exact value; a negative determinant is below any positive target.
TEST(CertainlyBelow, DecidesFarTargetsOnly) {
  double u[30];
  for (double& v : u) v = 1.5;  // product 1.5^30, about 191751.06
  const double det = detFrom(u, 1.0);
  ASSERT_GT(det, 191751.0);
  ASSERT_LT(det, 191752.0);
  EXPECT_TRUE(CertainlyBelow(u, 1.0, BoundFor(common::BigInt(191760))));
  EXPECT_FALSE(CertainlyBelow(u, 1.0, BoundFor(common::BigInt(191752))));  // within the margin
  EXPECT_FALSE(CertainlyBelow(u, 1.0, BoundFor(common::BigInt(191751))));
  EXPECT_TRUE(CertainlyBelow(u, -1.0, BoundFor(common::BigInt(1))));
  u[7] = -1.5;
  EXPECT_TRUE(CertainlyBelow(u, 1.0, BoundFor(common::BigInt(1))));
  EXPECT_FALSE(CertainlyBelow(u, -1.0, BoundFor(common::BigInt(191751))));
}

// Zero, negative zero, subnormal, infinite, NaN and out-of-range pivots, and
// targets of 0 or less, are always left to the exact value.
TEST(CertainlyBelow, SpecialValuesAndNonPositiveTargetsAreNotDecided) {
  const double far = 1e300;
  for (double special : {0.0, -0.0, 5e-324, -std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::infinity(), std::nan(""), 0x1p-31, 0x1p31}) {
    double u[30];
    for (double& v : u) v = 1.0;
    u[13] = special;
    for (double sign : {1.0, -1.0}) {
      EXPECT_FALSE(CertainlyBelow(u, sign, BoundFor(common::BigInt(far)))) << special;
    }
  }
  double ones[30];
  for (double& v : ones) v = 1.0;
  for (long t : {0L, -1L, -1000000L}) {
    EXPECT_FALSE(CertainlyBelow(ones, -1.0, BoundFor(common::BigInt(t)))) << t;
    EXPECT_FALSE(CertainlyBelow(ones, 1.0, BoundFor(common::BigInt(t)))) << t;
  }
}

}  // namespace
}  // namespace gpu
