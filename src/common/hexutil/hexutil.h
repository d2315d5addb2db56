// Hex text of the chain's value types: decoding of "0x"-prefixed hex and the
// lowercase encoding the text forms use.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace hexutil {

// Shared decoding errors; callers compare them by identity. Not for use
// during static initialisation of other translation units.
extern const common::Status ErrEmptyString;       // "empty hex string"
extern const common::Status ErrMissingPrefix;     // "hex string without 0x prefix"
extern const common::Status ErrSyntax;            // "invalid hex string"
extern const common::Status ErrInvalidOddLength;  // "hex string of odd length"
// "0x" or "0X" alone where a value is required (HexToHash).
extern const common::Status ErrOnly0xPrefix;

// Bytes decoded from hex text, and the error that stopped decoding.
struct Decoded {
  std::vector<uint8_t> bytes;  // on error: the bytes decoded before it
  common::Status status;
};

// Decodes "0x"- or "0X"-prefixed hex, two digits per byte, high digit first.
// "0x" alone gives no bytes. A character that is not a hex digit is ErrSyntax
// (even when the digit count is odd); an odd count of valid digits is
// ErrInvalidOddLength.
Decoded HexToBytes(std::string_view text);

// The bytes as lowercase hex digits, without prefix.
std::string Encode(std::span<const uint8_t> bytes);

}  // namespace hexutil
