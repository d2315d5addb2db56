/*
 * Implements Hash and its "0x" hex text. Parsing goes through hexutil::HexToBytes into SetBytes,
 * which keeps the last 32 bytes of longer input and right-aligns shorter input.
 */
#include "common/hash.h"

#include <algorithm>

#include "common/hexutil/hexutil.h"

namespace common {

const Hash EmptyHash{};

std::string Hash::Hex() const { return "0x" + hexutil::Encode(data); }

std::string Hash::String() const { return Hex(); }

std::string Hash::MarshalText() const { return Hex(); }

Status Hash::UnmarshalText(std::string_view text) {
  Result<Hash> h = HexToHash(text);
  if (!h.ok()) return h.status();
  *this = *h;
  return {};
}

void Hash::SetBytes(std::span<const uint8_t> b) {
  if (b.size() > HashLength) b = b.last(HashLength);
  std::copy(b.begin(), b.end(), data.end() - b.size());
}

std::vector<uint8_t> Hash::Bytes() const { return {data.begin(), data.end()}; }

bool Hash::IsEmpty() const { return *this == EmptyHash; }

Result<Hash> HexToHash(std::string_view text) {
  // Caught before decoding, since HexToBytes accepts "0x" alone as zero bytes.
  if (text == "0x" || text == "0X") return hexutil::ErrOnly0xPrefix;
  hexutil::Decoded d = hexutil::HexToBytes(text);
  if (!d.status.ok()) return d.status;
  // Starts from all zeros, so SetBytes leaves zeros before a short input.
  Hash h;
  h.SetBytes(d.bytes);
  return h;
}

}  // namespace common
