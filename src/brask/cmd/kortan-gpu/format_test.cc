#include "brask/cmd/kortan-gpu/format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace kortan {
namespace {

TEST(FormatTest, Bits) {
  EXPECT_EQ(FormatBits(0.0), "0");
  EXPECT_EQ(FormatBits(-0.0), "8000000000000000");
  EXPECT_EQ(FormatBits(1.0), "3ff0000000000000");
  EXPECT_EQ(FormatBits(std::bit_cast<double>(std::uint64_t{1})), "1");
  EXPECT_EQ(FormatBits(-2.5), "c004000000000000");
}

TEST(FormatTest, G) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.000012345, "1.2345e-05"},
      {123456.0, "123456"},
      {999999.0, "999999"},
      {1000000.0, "1e+06"},
      {1234567.0, "1.234567e+06"},
      {2.5e16, "2.5e+16"},
      {-7.000000000000001e22, "-7.000000000000001e+22"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {inf, "+Inf"},
      {-inf, "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatG(c.v), c.want) << c.want;
}

TEST(FormatTest, Rate) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {0.0, "0"},
      {100000.0, "100000"},
      {1234.5, "1234.5"},
      {546.1333333333333, "546.1333333333333"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e22, "1.5e+22"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {2.5e-10, "2.5e-10"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatRate(c.v).value_or("(none)"), c.want) << c.want;
  EXPECT_FALSE(FormatRate(std::nan("")).has_value());
  EXPECT_FALSE(FormatRate(std::numeric_limits<double>::infinity()).has_value());
}

TEST(FormatTest, Fixed0RoundsLikePrintf) {
  EXPECT_EQ(FormatFixed0(100000.0), "100000");
  EXPECT_EQ(FormatFixed0(0.5), "0");  // ties to even
  EXPECT_EQ(FormatFixed0(1.5), "2");
  EXPECT_EQ(FormatFixed0(2.5), "2");
  EXPECT_EQ(FormatFixed0(546.6), "547");
  EXPECT_EQ(FormatFixed0(1e21), "1000000000000000000000");
}

TEST(FormatTest, Duration) {
  struct Case {
    std::int64_t s;
    const char* want;
  } cases[] = {
      {0, "0s"},
      {15, "15s"},
      {59, "59s"},
      {60, "1m0s"},
      {240, "4m0s"},
      {3600, "1h0m0s"},
      {3615, "1h0m15s"},
      {3726, "1h2m6s"},
      {97389, "27h3m9s"},
      {-15, "-15s"},
      {INT64_MIN, "-2562047788015215h30m8s"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.s), c.want) << c.want;
}

TEST(FormatTest, RoundSecondsTakesHalvesAwayFromZero) {
  using std::chrono::milliseconds;
  EXPECT_EQ(RoundSeconds(milliseconds(3725500)), 3726);  // std::chrono::round would give 3726 too
  EXPECT_EQ(RoundSeconds(milliseconds(2500)), 3);        // ...but 2 here
  EXPECT_EQ(RoundSeconds(milliseconds(2499)), 2);
  EXPECT_EQ(RoundSeconds(milliseconds(0)), 0);
  EXPECT_EQ(RoundSeconds(milliseconds(-2500)), -3);
  EXPECT_EQ(RoundSeconds(milliseconds(-2499)), -2);
}

}  // namespace
}  // namespace kortan
