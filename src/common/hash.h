// Hash: the chain's 32-byte digest naming blocks, states and transactions, with
// its "0x"-prefixed hex text form.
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

constexpr size_t HashLength = 32;

// An opaque 32-byte digest; any bytes are allowed.
struct Hash {
  std::array<uint8_t, HashLength> data{};

  // "0x" followed by 64 lowercase hex digits.
  std::string Hex() const;
  // Same as Hex.
  std::string String() const;
  // Same as Hex.
  std::string MarshalText() const;
  // Parses `text` with HexToHash; on error the hash is left unchanged.
  Status UnmarshalText(std::string_view text);
  // Keeps the last 32 bytes of a longer input; a shorter input fills the
  // rightmost bytes and the bytes before it keep their value.
  void SetBytes(std::span<const uint8_t> b);
  // The 32 bytes as a new byte string.
  std::vector<uint8_t> Bytes() const;
  // True when all 32 bytes are zero.
  bool IsEmpty() const;
  // Bytewise equality.
  bool Equal(const Hash& other) const { return data == other.data; }

  friend bool operator==(const Hash&, const Hash&) = default;
};

// 32 zero bytes.
extern const Hash EmptyHash;

// Decodes "0x"-prefixed hex (hexutil::HexToBytes). "0x" or "0X" alone is
// hexutil::ErrOnly0xPrefix. More than 32 bytes keep the last 32; fewer are
// right-aligned after zero bytes. Decoding errors are returned unchanged.
Result<Hash> HexToHash(std::string_view text);

}  // namespace common
