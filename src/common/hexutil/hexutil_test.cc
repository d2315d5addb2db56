#include "common/hexutil/hexutil.h"

#include <gtest/gtest.h>

namespace hexutil {
namespace {

TEST(HexToBytesTest, DecodesAndReportsSharedErrors) {
  struct Case {
    std::string text;
    std::vector<uint8_t> bytes;  // on error: the bytes decoded before it
    common::Status status;
  } cases[] = {
      {"", {}, ErrEmptyString},
      {"12", {}, ErrMissingPrefix},
      {"0", {}, ErrMissingPrefix},
      {"x0", {}, ErrMissingPrefix},
      {"0x", {}, {}},
      {"0X", {}, {}},
      {"0xAbcD09", {0xab, 0xcd, 0x09}, {}},
      {"0X00ff", {0x00, 0xff}, {}},
      {"0x123", {0x12}, ErrInvalidOddLength},
      // A bad character wins over an odd count, wherever it stands.
      {"0x12g", {0x12}, ErrSyntax},
      {"0x1g2", {}, ErrSyntax},
      {"0xzz", {}, ErrSyntax},
      {"0x1234 ", {0x12, 0x34}, ErrSyntax},
      {"0x0x12", {}, ErrSyntax},
  };
  for (const auto& c : cases) {
    Decoded d = HexToBytes(c.text);
    EXPECT_EQ(d.bytes, c.bytes) << c.text;
    EXPECT_TRUE(d.status == c.status) << c.text << ": " << d.status.message();
  }
}

TEST(HexToBytesTest, ErrorMessages) {
  EXPECT_EQ(ErrEmptyString.message(), "empty hex string");
  EXPECT_EQ(ErrMissingPrefix.message(), "hex string without 0x prefix");
  EXPECT_EQ(ErrSyntax.message(), "invalid hex string");
  EXPECT_EQ(ErrInvalidOddLength.message(), "hex string of odd length");
  EXPECT_EQ(ErrOnly0xPrefix.message(), "the string is invalid length only 0x or 0X prefix");
}

TEST(EncodeTest, LowercaseDigitsWithoutPrefix) {
  std::vector<uint8_t> b = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(Encode(b), "000fa0ff");
  EXPECT_EQ(Encode({}), "");
}

}  // namespace
}  // namespace hexutil
