/*
 * Checks ParseBig on a table of texts: signs, leading zeros, a 39-digit value and values around
 * the 19-digit chunk boundary must give the decimal text shown, while whitespace, other bases,
 * exponents, fractions, doubled signs and an embedded NUL must give nothing.
 */
#include "brask/qd/parse_big.h"

#include <gtest/gtest.h>

namespace qd {
namespace {

TEST(ParseBigTest, DecimalIntegersOnly) {
  struct Case {
    std::string text;
    std::optional<std::string> want;  // decimal value, or nothing
  } cases[] = {
      {"007", "7"},
      {"-5", "-5"},
      {"+5", "5"},
      {"-0", "0"},
      {"0", "0"},
      {"123456789012345678901234567890123456789", "123456789012345678901234567890123456789"},
      // Around the 19-digit chunks the digits are read in.
      {"9999999999999999999", "9999999999999999999"},
      {"10000000000000000000", "10000000000000000000"},
      {"-00000000000000000000000000000000000001", "-1"},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5\n", std::nullopt},
      {"1 2", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"1.0", std::nullopt},
      {"+-5", std::nullopt},
      {"--5", std::nullopt},
      {std::string("5\0", 2), std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<common::BigInt> got = ParseBig(c.text);
    // ASSERT ends the test on the first presence mismatch, so *c.want below is read only when a
    // value is expected.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << "[" << c.text << "]";
    if (got) {
      EXPECT_EQ(got->str(), *c.want);
    }
  }
}

}  // namespace
}  // namespace qd
