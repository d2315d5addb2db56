/*
 * Decodes and encodes hex text. HexToBytes checks for an empty string and the "0x"/"0X" prefix,
 * then decodes digit pairs and reports the first error it meets. Encode writes two lowercase
 * digits per byte. The error values are shared objects that callers compare against.
 */
#include "common/hexutil/hexutil.h"

namespace hexutil {

const common::Status ErrEmptyString = common::Status::Error("empty hex string");
const common::Status ErrMissingPrefix = common::Status::Error("hex string without 0x prefix");
const common::Status ErrSyntax = common::Status::Error("invalid hex string");
const common::Status ErrInvalidOddLength = common::Status::Error("hex string of odd length");
const common::Status ErrOnly0xPrefix =
    common::Status::Error("the string is invalid length only 0x or 0X prefix");

namespace {

// The value of a hex digit, or -1.
int digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Decoded HexToBytes(std::string_view text) {
  Decoded out;
  if (text.empty()) {
    out.status = ErrEmptyString;
    return out;
  }
  if (text.size() < 2 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
    out.status = ErrMissingPrefix;
    return out;
  }
  std::string_view digits = text.substr(2);
  out.bytes.reserve(digits.size() / 2);
  // The loop stops before a lone last digit; a bad pair ends decoding and keeps the bytes already
  // in out.bytes.
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    int hi = digit(digits[i]), lo = digit(digits[i + 1]);
    if (hi < 0 || lo < 0) {
      out.status = ErrSyntax;
      return out;
    }
    out.bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  if (digits.size() % 2 != 0) {
    // The lone digit is checked so that "0x12g" reports ErrSyntax rather than odd length; "0x123"
    // gives ErrInvalidOddLength with 0x12 already decoded.
    out.status = digit(digits.back()) < 0 ? ErrSyntax : ErrInvalidOddLength;
  }
  return out;
}

std::string Encode(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    // High nibble first: 0xf3 becomes "f3".
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return out;
}

}  // namespace hexutil
