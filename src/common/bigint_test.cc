/*
 * Checks CompareExact at the 2^63 and 2^64 boundaries, where it switches from int64 comparison to
 * comparison through FromDouble. It also covers subnormals, fractions and infinities, plus the
 * truncating conversions FromDouble and TruncatedDouble and BitLength.
 */
#include "common/bigint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace common {
namespace {

const BigInt two63 = BigInt(1) << 63;
const BigInt two64 = BigInt(1) << 64;

TEST(BigIntTest, CompareExactAtTheEdgesOfTheMachineWords) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    BigInt a;
    double d;
    int want;
  } cases[] = {
      {0, 0.0, 0},
      {0, -0.0, 0},
      {0, 0x1p-1074, -1},
      {0, -0x1p-1074, 1},
      {2, 2.5, -1},
      {3, 2.5, 1},
      {-3, -2.5, -1},
      {-2, -2.5, 1},
      {two63 - 1, 0x1p63, -1},
      {two63, 0x1p63, 0},
      {two63 + 1, 0x1p63, 1},
      {-two63, -0x1p63, 0},
      {-two63 - 1, -0x1p63, -1},
      {two64, 0x1p64, 0},
      {two64 + 1, 0x1p64, 1},
      {two64 - 1, 0x1p64, -1},
      {(BigInt(1) << 60) + 1, 0x1p60, 1},  // no double holds the integer
      {BigInt(1) << 1023, 0x1p1023, 0},
      {BigInt(1) << 1100, std::numeric_limits<double>::max(), 1},
      {BigInt(1) << 1100, inf, -1},
      {-(BigInt(1) << 1100), -inf, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(CompareExact(c.a, c.d), c.want) << c.a << " vs " << c.d;
}

TEST(BigIntTest, DoubleConversionsTruncate) {
  EXPECT_EQ(FromDouble(2.9), 2);
  EXPECT_EQ(FromDouble(-2.9), -2);
  EXPECT_EQ(FromDouble(0x1p64), two64);
  // -0x1.8p100 is -1.5 * 2^100, which equals -3 * 2^99.
  EXPECT_EQ(FromDouble(-0x1.8p100), -(BigInt(3) << 99));

  EXPECT_EQ(TruncatedDouble(two64 - 1), 0x1p64 - 0x1p11);  // rounding would give 2^64
  EXPECT_EQ(TruncatedDouble(-(two64 - 1)), -(0x1p64 - 0x1p11));
  // 2^53 + 1 needs 54 bits; its lowest bit is cut, leaving 2^53.
  EXPECT_EQ(TruncatedDouble((BigInt(1) << 53) + 1), 0x1p53);
  EXPECT_EQ(TruncatedDouble(BigInt(12345)), 12345.0);
  // 2^1024 has 1025 bits, beyond the double range, so the result is infinity.
  EXPECT_EQ(TruncatedDouble(BigInt(1) << 1024), HUGE_VAL);

  EXPECT_EQ(BitLength(0), 0u);
  EXPECT_EQ(BitLength(1), 1u);
  EXPECT_EQ(BitLength(-255), 8u);
  EXPECT_EQ(BitLength(two64), 65u);
}

}  // namespace
}  // namespace common
