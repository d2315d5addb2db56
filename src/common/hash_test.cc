/*
 * Tests hash parsing and text forms. It matches HexToHash errors by identity against the shared
 * hexutil errors, and checks right-alignment and truncation of decoded bytes and lowercase output
 * of upper-case input. It also checks that UnmarshalText keeps its target on error and that
 * SetBytes leaves the bytes before a short input untouched.
 */
#include "common/hash.h"

#include <gtest/gtest.h>

#include "common/hexutil/hexutil.h"

namespace common {
namespace {

TEST(HexToHashTest, Errors) {
  struct Case {
    std::string text;
    Status want;
  } cases[] = {
      {"0x", hexutil::ErrOnly0xPrefix},
      {"0X", hexutil::ErrOnly0xPrefix},
      {"", hexutil::ErrEmptyString},
      {"12", hexutil::ErrMissingPrefix},
      {"0x123", hexutil::ErrInvalidOddLength},
      {"0x12g", hexutil::ErrSyntax},
      {"0xzz", hexutil::ErrSyntax},
  };
  for (const auto& c : cases) {
    Result<Hash> h = HexToHash(c.text);
    EXPECT_TRUE(h.status() == c.want) << c.text << ": " << h.status().message();
  }
}

TEST(HexToHashTest, AlignsToTheRight) {
  Result<Hash> ff = HexToHash("0xff");
  ASSERT_TRUE(ff.ok());
  Hash want;
  want.data[31] = 0xff;
  EXPECT_EQ(*ff, want);

  // 33 bytes: the first is dropped.
  std::string digits = "aa";
  // Digits "aa", then "01" and 31 "00": the leading 0xaa is cut, so 0x01 lands in byte 0.
  for (int i = 0; i < 32; ++i) digits += i == 0 ? "01" : "00";
  Result<Hash> long_ = HexToHash("0X" + digits);
  ASSERT_TRUE(long_.ok());
  Hash want2;
  want2.data[0] = 0x01;
  EXPECT_EQ(*long_, want2);
}

TEST(HashTest, TextForms) {
  EXPECT_EQ(EmptyHash.Hex(), "0x" + std::string(64, '0'));
  EXPECT_TRUE(EmptyHash.IsEmpty());
  const std::string text = "0xf308b0acce9624fb93c450951d38d0823b8d0c09f329bd88a8f8be1c0742877e";
  std::string upper = text;
  // Only the digits after "0x" are upper-cased, so the output must come back lowercase.
  for (size_t i = 2; i < upper.size(); ++i) upper[i] = static_cast<char>(toupper(upper[i]));
  Result<Hash> h = HexToHash(upper);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->Hex(), text);
  EXPECT_EQ(h->String(), text);
  EXPECT_EQ(h->MarshalText(), text);
  EXPECT_FALSE(h->IsEmpty());
  EXPECT_EQ(h->Bytes().size(), HashLength);
  EXPECT_EQ(h->Bytes()[0], 0xf3);
}

TEST(HashTest, UnmarshalTextLeavesTargetOnError) {
  Hash h;
  h.data[0] = 7;
  // The odd length fails before any change, so byte 0 keeps its 7. "0x12" then replaces all 32
  // bytes, since the decoded hash starts from zeros.
  EXPECT_TRUE(h.UnmarshalText("0x123") == hexutil::ErrInvalidOddLength);
  EXPECT_EQ(h.data[0], 7);
  EXPECT_TRUE(h.UnmarshalText("0x12").ok());
  Hash want;
  want.data[31] = 0x12;
  EXPECT_EQ(h, want);
}

TEST(HashTest, SetBytesKeepsBytesBeforeAShortInput) {
  Hash h;
  h.data.fill(0xee);
  std::vector<uint8_t> two = {1, 2};
  h.SetBytes(two);
  EXPECT_EQ(h.data[29], 0xee);
  EXPECT_EQ(h.data[30], 1);
  EXPECT_EQ(h.data[31], 2);

  // Bytes 0..39: the first eight are dropped, so byte 0 is 8 and byte 31 is 39.
  std::vector<uint8_t> longer(40);
  for (size_t i = 0; i < longer.size(); ++i) longer[i] = static_cast<uint8_t>(i);
  h.SetBytes(longer);
  EXPECT_EQ(h.data[0], 8);
  EXPECT_EQ(h.data[31], 39);
}

}  // namespace
}  // namespace common
