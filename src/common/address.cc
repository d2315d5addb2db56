/*
 * Implements the 20-byte Address: its shard-prefixed text form, parsing from text through a
 * pattern check, hex decoding and NewAddress, and the shard and type rules that Validate enforces.
 * HexToAddress hands the decoded bytes to NewAddress, which copies them and runs Validate. A
 * parsed address therefore passes the same checks as one built directly from bytes.
 */
#include "common/address.h"

#include <algorithm>
#include <regex>

#include "common/errors/errors.h"
#include "common/hexutil/hexutil.h"

namespace common {

const Address EmptyAddress{};
const Address MaxSystemContractAddress = [] {
  Address a;
  a.data[18] = 0x04;
  a.data[19] = 0xff;
  return a;
}();

std::string Address::Hex() const {
  return std::to_string(Shard(*this)) + "S" + hexutil::Encode(data);
}

std::string Address::String() const { return Hex(); }

// For a one-digit shard the two characters dropped are the digit and "S", so "1S01df..." becomes
// "0x01df...". A shard of 127 gives "127S7f..." and so "0x7S7f...".
std::string Address::MarshalText() const { return "0x" + Hex().substr(2); }

Status Address::UnmarshalText(std::string_view text) {
  Result<Address> a = HexToAddress(text);
  if (!a.ok()) return a.status();
  *this = *a;
  return {};
}

bool Address::IsEmpty() const { return *this == EmptyAddress; }

// Arrays compare lexicographically, so any address at or below MaxSystemContractAddress has byte 0
// equal to zero, and Shard gives 0 for it.
bool Address::IsReserved() const { return !IsEmpty() && data <= MaxSystemContractAddress.data; }

AddressType Address::Type() const {
  if (IsReserved()) return AddressTypeReserved;
  return data[AddressLen - 1] & 0x0f;
}

std::vector<uint8_t> Address::Bytes() const { return {data.begin(), data.end()}; }

Result<Address> HexToAddress(std::string_view text) {
  // The alternation binds loosest: "^" anchors only the first alternative and
  // "$" only the last, so a text may match in part; the decoding and length
  // checks below then reject what the pattern lets through.
  static const std::regex pattern(
      "^((1s01|2s02|3s03|4s04|1S01|2S02|3S03|4S04)[a-fA-F0-9]{37}[1-2])|0[sSx]0{40}|"
      "0x0[1-4][a-fA-F0-9]{37}[1-2]$",
      std::regex::ECMAScript);
  if (!std::regex_search(text.begin(), text.end(), pattern)) {
    return errors::Create(errors::ErrAccountInvalid, text);
  }
  // Every pattern alternative needs at least 42 characters, so cutting the two-character prefix
  // ("1S", "0s", "0x") stays in range. "1S01df..." becomes "0x01df...", whose 40 digits decode to
  // 20 bytes.
  std::string hex = "0x" + std::string(text.substr(2));
  hexutil::Decoded d = hexutil::HexToBytes(hex);
  if (!d.status.ok()) return d.status;
  return NewAddress(d.bytes);
}

Result<Address> NewAddress(std::span<const uint8_t> b) {
  if (b.size() != AddressLen) {
    return errors::Create(errors::ErrAddressLenInvalid, b.size(), AddressLen);
  }
  Address a;
  std::copy(b.begin(), b.end(), a.data.begin());
  if (Status s = Validate(a); !s.ok()) return s;
  return a;
}

Status Validate(const Address& a) {
  if (a.IsEmpty()) return {};
  uint64_t shard = Shard(a);
  if (shard == UndefinedShardNumber || shard > ShardCount) {
    return Status::Error("invalid address shard " + std::to_string(shard));
  }
  AddressType t = a.Type();
  if (t == AddressTypeReserved || t == AddressTypeExternal || t == AddressTypeContract) return {};
  return Status::Error("invalid address type " + std::to_string(t) + ", address = " + a.Hex());
}

uint64_t Shard(const Address& a) {
  if (a.IsEmpty()) return 0;
  return a.data[0] < 0x80 ? a.data[0] : 0;
}

uint64_t ShardOld(const Address& a) {
  uint64_t sum = 0;
  for (size_t i = 0; i < 18; ++i) sum += a.data[i];
  sum += (uint64_t{a.data[18]} << 8 | a.data[19]) >> 4;
  // Example: byte 0 = 255, byte 17 = 2 and bytes 18..19 = 0x1234 give 255 + 2 + 0x123 (291) = 548,
  // and 548 % 4 + 1 = 1.
  return sum % 4 + 1;
}

Address BytesToAddress(std::span<const uint8_t> b) {
  if (b.size() > AddressLen) b = b.last(AddressLen);
  Address a;
  std::copy(b.begin(), b.end(), a.data.end() - b.size());
  return a;
}

}  // namespace common
