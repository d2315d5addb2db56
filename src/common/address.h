// Address: the chain's 20-byte account address. Byte 0 is the shard number and
// the low 4 bits of byte 19 the address type; the text form is the shard, the
// letter "S" and 40 hex digits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace common {

constexpr size_t AddressLen = 20;

// Address types; the low 4 bits of byte 19, or Reserved for a reserved address.
using AddressType = uint8_t;
constexpr AddressType AddressTypeExternal = 1;
constexpr AddressType AddressTypeContract = 2;
constexpr AddressType AddressTypeReserved = 16;

// Valid shards are 1..ShardCount; 0 is no shard.
constexpr uint64_t ShardCount = 4;
constexpr uint64_t UndefinedShardNumber = 0;

// 20 bytes, copied by value and compared bytewise; only Validate checks them.
struct Address {
  std::array<uint8_t, AddressLen> data{};

  // Decimal shard, "S", then 40 lowercase hex digits ("1S01..." for shard 1).
  std::string Hex() const;
  // Same as Hex.
  std::string String() const;
  // Hex with its first two characters replaced by "0x".
  std::string MarshalText() const;
  // Parses `text` with HexToAddress; on error the address is left unchanged.
  Status UnmarshalText(std::string_view text);
  // True for 20 zero bytes.
  bool IsEmpty() const;
  // True when not empty and not above MaxSystemContractAddress (bytewise).
  bool IsReserved() const;
  // AddressTypeReserved for a reserved address, else the low 4 bits of byte 19.
  AddressType Type() const;
  // Bytewise equality.
  bool Equal(const Address& other) const { return data == other.data; }
  // The 20 bytes as a new byte string.
  std::vector<uint8_t> Bytes() const;

  friend bool operator==(const Address&, const Address&) = default;
};

// 20 zero bytes.
extern const Address EmptyAddress;
// 18 zero bytes, then 0x04, 0xFF: the highest reserved address.
extern const Address MaxSystemContractAddress;

// Parses the text forms "dSd..." / "dsd..." (shard d in 1..4), "0x0d..." and
// the empty address "0s"/"0S"/"0x" + 40 zeros. A text that fails the address
// pattern is error 1007; decoding and NewAddress errors are returned unchanged.
Result<Address> HexToAddress(std::string_view text);

// The address of exactly 20 bytes (else error 1004), checked by Validate.
Result<Address> NewAddress(std::span<const uint8_t> b);

// Ok for the empty address and for shards 1..4 with type 1, 2 or reserved.
Status Validate(const Address& a);

// 0 for the empty address; else byte 0 read as a one-byte unsigned varint
// (itself below 0x80, 0 when its continuation bit is set).
uint64_t Shard(const Address& a);

// The legacy shard: (sum of bytes 0..17 + (big-endian bytes 18..19 >> 4)) % 4 + 1.
uint64_t ShardOld(const Address& a);

// Keeps the last 20 bytes of a longer input; a shorter input is right-aligned
// after zero bytes.
Address BytesToAddress(std::span<const uint8_t> b);

}  // namespace common
