/*
 * Tests the address text forms and checks. It covers HexToAddress on each accepted prefix and on
 * texts that the pattern or the later decoding rejects, and UnmarshalText keeping its target on
 * failure. It checks that NewAddress and Validate agree on shard and type errors, and covers the
 * shard, type, reserved, legacy-shard and byte-alignment helpers.
 */
#include "common/address.h"

#include <gtest/gtest.h>

#include "common/hexutil/hexutil.h"

namespace common {
namespace {

// Shard 1 with type 1 (final digit 1); its 37 digits after "1S01" serve as the free body of the
// rejection cases.
const std::string kCreator = "1S01dfdbe4d921d507032cb83ee04bb7efc4fd9a51";

// Sets only byte 0 (the shard) and byte 19 (type in its low nibble), leaving the other bytes zero.
Address withBytes(uint8_t first, uint8_t last) {
  Address a;
  a.data[0] = first;
  a.data[19] = last;
  return a;
}

TEST(HexToAddressTest, AcceptedForms) {
  struct Case {
    std::string text;
    std::string hex;  // Hex of the result
  } cases[] = {
      {kCreator, kCreator},
      {"1s01dfdbe4d921d507032cb83ee04bb7efc4fd9a51", kCreator},
      {"4S04" + std::string(37, 'F') + "2", "4S04" + std::string(37, 'f') + "2"},
      {"0x01" + std::string(37, 'a') + "1", "1S01" + std::string(37, 'a') + "1"},
      {"0s" + std::string(40, '0'), "0S" + std::string(40, '0')},
      {"0S" + std::string(40, '0'), "0S" + std::string(40, '0')},
      {"0x" + std::string(40, '0'), "0S" + std::string(40, '0')},
  };
  // Upper-case hex and the "s" and "0x" prefixes all print back lowercase with "S", and each
  // result also passes Validate.
  for (const auto& c : cases) {
    Result<Address> a = HexToAddress(c.text);
    ASSERT_TRUE(a.ok()) << c.text << ": " << a.status().message();
    EXPECT_EQ(a->Hex(), c.hex);
    EXPECT_TRUE(Validate(*a).ok());
  }
  // Byte 0 comes from the digit pair "01" after the prefix, and MarshalText swaps "1S" for "0x".
  Result<Address> a = HexToAddress(kCreator);
  EXPECT_EQ(a->data[0], 0x01);
  EXPECT_EQ(a->data[1], 0xdf);
  EXPECT_EQ(a->data[19], 0x51);
  EXPECT_EQ(a->MarshalText(), "0x01dfdbe4d921d507032cb83ee04bb7efc4fd9a51");
}

TEST(HexToAddressTest, Rejections) {
  // Characters 4..40 of kCreator: the 37 digits between the "1S01" prefix and the final type
  // digit.
  const std::string body = kCreator.substr(4, 37);  // the 37 free digits
  struct Case {
    std::string text;
    // Shared hexutil errors are compared as Status objects; when this is ok, the message and code
    // are checked instead.
    Status sentinel;  // a shared error, or ok to compare message and code
    std::string message;
    long code;
  } cases[] = {
      {"1S01" + body + "3", {}, "Invalid account string: 1S01" + body + "3", 1007},
      {"5S05" + body + "1", {}, "Invalid account string: 5S05" + body + "1", 1007},
      {"", {}, "Invalid account string: ", 1007},
      // Matches the anchored first alternative, then decodes too many bytes.
      {kCreator + "ab", {}, "Invalid address length 21, expected length is 20", 1004},
      {kCreator + "a", hexutil::ErrInvalidOddLength, "", 0},
      // The last alternative matches at the end; the text in front breaks decoding.
      {"zz0x01" + body + "1", hexutil::ErrSyntax, "", 0},
      // The middle alternative has no anchor at all.
      {"ab0s" + std::string(40, '0'), hexutil::ErrSyntax, "", 0},
      {"0x" + std::string(40, '0') + "ab",
       {},
       "Invalid address length 21, expected length is 20",
       1004},
      // A line break does not open a new anchor point for "^".
      {"ab\n" + kCreator, {}, "Invalid account string: ab\n" + kCreator, 1007},
  };
  // The check that catches each text shows how far it got: 1007 from the pattern, a hexutil error
  // from decoding, 1004 from the byte count.
  for (const auto& c : cases) {
    Result<Address> a = HexToAddress(c.text);
    ASSERT_FALSE(a.ok()) << c.text;
    if (!c.sentinel.ok()) {
      EXPECT_TRUE(a.status() == c.sentinel) << c.text << ": " << a.status().message();
    } else {
      EXPECT_EQ(a.status().message(), c.message);
      EXPECT_EQ(a.status().code(), c.code);
    }
  }
}

// "1S01" is too short for the pattern, so the parse fails and the shard 2, type 1 bytes stay in
// place.
TEST(AddressTest, UnmarshalTextLeavesTargetOnError) {
  Address a = withBytes(2, 1);
  EXPECT_FALSE(a.UnmarshalText("1S01").ok());
  EXPECT_EQ(a, withBytes(2, 1));
  EXPECT_TRUE(a.UnmarshalText(kCreator).ok());
  EXPECT_EQ(a.Hex(), kCreator);
}

// NewAddress returns Validate's error after copying, so both must give the same message for each
// case.
TEST(NewAddressTest, ValidatesShardAndType) {
  struct Case {
    Address addr;
    std::string error;  // empty when valid
  } cases[] = {
      {withBytes(0x01, 0x01), ""},
      {withBytes(0x04, 0x12), ""},
      {EmptyAddress, ""},
      {withBytes(0x05, 0x01), "invalid address shard 5"},
      {withBytes(0x81, 0x01), "invalid address shard 0"},
      {withBytes(0x01, 0x13),
       "invalid address type 3, address = 1S01" + std::string(36, '0') + "13"},
      {withBytes(0x01, 0x10),
       "invalid address type 0, address = 1S01" + std::string(36, '0') + "10"},
      // Reserved addresses have shard 0 and fail before their type is looked at.
      {MaxSystemContractAddress, "invalid address shard 0"},
  };
  for (const auto& c : cases) {
    Result<Address> a = NewAddress(c.addr.data);
    EXPECT_EQ(a.status().message(), c.error) << c.addr.Hex();
    EXPECT_EQ(Validate(c.addr).message(), c.error);
    if (a.ok()) {
      EXPECT_EQ(*a, c.addr);
    }
  }
  // A 19-byte input fails the length check before Validate runs, with code 1004.
  std::vector<uint8_t> nineteen(19, 1);
  Result<Address> a = NewAddress(nineteen);
  EXPECT_EQ(a.status().message(), "Invalid address length 19, expected length is 20");
  EXPECT_EQ(a.status().code(), 1004);
}

TEST(AddressTest, ShardTypeAndReserved) {
  // 0x81 has its top bit set, so Shard reads 0 and Hex starts with "0S" even though byte 0 is not
  // zero.
  Address high = withBytes(0x81, 0x01);
  EXPECT_EQ(Shard(high), 0u);
  EXPECT_EQ(high.Hex().substr(0, 2), "0S");
  // 0x7f is the largest byte read as a shard; Hex gives "127S7f..." and MarshalText cuts only
  // "12", leaving "0x7S7f".
  EXPECT_EQ(Shard(withBytes(0x7f, 0)), 127u);
  EXPECT_EQ(withBytes(0x7f, 0).MarshalText(), "0x7S7f" + std::string(38, '0'));
  EXPECT_EQ(Shard(EmptyAddress), 0u);

  EXPECT_FALSE(EmptyAddress.IsReserved());
  EXPECT_TRUE(MaxSystemContractAddress.IsReserved());
  EXPECT_EQ(MaxSystemContractAddress.Type(), AddressTypeReserved);
  // A nonzero byte 17 puts the address above MaxSystemContractAddress bytewise, so Type falls back
  // to the low nibble of 0xff, which is 0x0f.
  Address above = MaxSystemContractAddress;
  above.data[17] = 1;
  EXPECT_FALSE(above.IsReserved());
  EXPECT_EQ(above.Type(), 0x0f);
  EXPECT_EQ(withBytes(1, 0x22).Type(), AddressTypeContract);
}

TEST(AddressTest, ShardOld) {
  Address a;
  // All bytes zero sum to 0, giving 0 % 4 + 1 = 1.
  EXPECT_EQ(ShardOld(a), 1u);
  a.data[0] = 255;
  a.data[17] = 2;
  a.data[18] = 0x12;
  a.data[19] = 0x34;  // 0x1234 >> 4 = 0x123 = 291
  EXPECT_EQ(ShardOld(a), (255u + 2u + 291u) % 4 + 1);
}

TEST(AddressTest, BytesToAddressAligns) {
  // Bytes 0..24: the first five are dropped, so byte 0 is 5 and byte 19 is 24.
  std::vector<uint8_t> b(25);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i);
  Address a = BytesToAddress(b);
  EXPECT_EQ(a.data[0], 5);
  EXPECT_EQ(a.data[19], 24);
  // Two bytes land in bytes 18 and 19, with zeros before them.
  std::vector<uint8_t> two = {9, 8};
  Address s = BytesToAddress(two);
  EXPECT_EQ(s.data[17], 0);
  EXPECT_EQ(s.data[18], 9);
  EXPECT_EQ(s.data[19], 8);
  EXPECT_EQ(s.Bytes(), std::vector<uint8_t>(s.data.begin(), s.data.end()));
}

}  // namespace
}  // namespace common
