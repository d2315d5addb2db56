#include "brask/qd/lu_factor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "brask/gpu/finish.h"

namespace qd {
namespace {

constexpr int n = MatrixDim;

// A 30x30 identity; tests overwrite the entries they are about.
struct Fixture {
  double a[MatrixSize] = {};
  double diag[MatrixDim];
  Fixture() {
    for (int i = 0; i < n; i++) a[i * n + i] = 1.0;
  }
  double& at(int i, int j) { return a[i * n + j]; }
  int32_t factor() { return luFactor(a, diag); }
};

uint64_t bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

TEST(LuFactor, PivotChoiceFollowsIdamax) {
  // Equal magnitudes below the diagonal: the upper row wins.
  Fixture tie;
  tie.at(0, 0) = 1;
  tie.at(1, 0) = 2;
  tie.at(1, 5) = 7;  // marks row 1
  tie.at(3, 0) = -2;
  tie.factor();
  EXPECT_EQ(tie.diag[0], 2.0);  // row 1 moved up, not row 3
  EXPECT_EQ(tie.at(0, 5), 7.0);

  // The current row already holds the largest magnitude: no interchange.
  Fixture stay;
  stay.at(5, 5) = -2;
  stay.at(9, 5) = 2;
  EXPECT_EQ(stay.factor(), 1);
  EXPECT_EQ(stay.diag[5], -2.0);
}

TEST(LuFactor, ZeroColumnNeitherSwapsNorScales) {
  Fixture f;
  f.at(4, 4) = 0;
  f.at(7, 3) = 0.5;  // a multiplier left of the zero column, in a row that must stay put
  const int32_t sign = f.factor();
  EXPECT_EQ(sign, 1);
  EXPECT_EQ(f.diag[4], 0.0);
  EXPECT_EQ(f.at(7, 3), 0.5);  // untouched by step 4
  EXPECT_EQ(bits(gpu::detFrom(f.diag, sign)), bits(0.0));
  EXPECT_EQ(bits(gpu::detFrom(f.diag, -1.0)), bits(-0.0));
}

TEST(LuFactor, ScalingByReciprocalOrDivision) {
  // |d| >= sfmin: multiply by the rounded reciprocal, which here differs
  // from dividing; a subnormal pivot divides (its reciprocal overflows).
  const double x = 3 * sfmin, d = 5 * sfmin;
  ASSERT_NE(x * (1.0 / d), x / d);
  Fixture normal;
  normal.at(0, 0) = d;
  normal.at(1, 0) = x;
  normal.factor();
  EXPECT_EQ(normal.at(1, 0), x * (1.0 / d));

  const double tiny = 0x1p-1074;
  Fixture sub;
  sub.at(0, 0) = 5 * tiny;
  sub.at(1, 0) = 3 * tiny;
  sub.factor();
  EXPECT_EQ(sub.at(1, 0), 0.6);

  // An infinite pivot has reciprocal 0: the column becomes +0, never -0 or NaN.
  Fixture inf;
  inf.at(0, 0) = INFINITY;
  inf.at(1, 0) = -INFINITY;
  inf.at(2, 0) = -1;
  inf.factor();
  EXPECT_EQ(bits(inf.at(1, 0)), bits(0.0));
  EXPECT_EQ(bits(inf.at(2, 0)), bits(0.0));
}

TEST(LuFactor, NanPivotOnlyWhereItStands) {
  Fixture below;  // NaN under a 1: never chosen
  below.at(3, 2) = NAN;
  EXPECT_EQ(below.factor(), 1);
  EXPECT_EQ(below.diag[2], 1.0);
  EXPECT_TRUE(std::isnan(below.at(3, 2)));  // NaN * (1/1)

  Fixture on;  // NaN on the diagonal: kept, and the column divided by it
  on.at(2, 2) = NAN;
  on.at(6, 2) = 4;
  EXPECT_EQ(on.factor(), 1);
  EXPECT_TRUE(std::isnan(on.diag[2]));
  EXPECT_TRUE(std::isnan(gpu::detFrom(on.diag, 1.0)));
}

TEST(LuFactor, UpdateRunsAfterEveryStep) {
  // [[2,1],[4,5]] in the corner: swap, l = 0.5, u11 = 1 - 0.5*5 = -1.5.
  Fixture f;
  f.at(0, 0) = 2;
  f.at(0, 1) = 1;
  f.at(1, 0) = 4;
  f.at(1, 1) = 5;
  EXPECT_EQ(f.factor(), -1);
  EXPECT_EQ(f.diag[0], 4.0);
  EXPECT_EQ(f.diag[1], -1.5);
  EXPECT_EQ(f.at(1, 0), 0.5);
  // det = -1 * (4 * -1.5) = 6, with two sign changes.
  EXPECT_EQ(gpu::detFrom(f.diag, -1.0), 6.0);
}

}  // namespace
}  // namespace qd
