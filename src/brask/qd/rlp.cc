#include "brask/qd/rlp.h"

#include <string_view>

namespace qd {
namespace {

// Room kept in front of the payload for the list prefix: one byte plus up to
// eight length bytes.
constexpr size_t kPrefixRoom = 9;

// Writes the length prefix for a string (base 0x80) or list (base 0xC0) of n
// bytes into p, which has room for 9 bytes; returns its size.
size_t prefix(uint8_t base, uint64_t n, uint8_t* p) {
  if (n <= 55) {
    p[0] = static_cast<uint8_t>(base + n);
    return 1;
  }
  size_t lenBytes = 0;
  for (uint64_t v = n; v > 0; v >>= 8) ++lenBytes;
  p[0] = static_cast<uint8_t>(base + 55 + lenBytes);
  for (size_t i = 0; i < lenBytes; ++i) p[lenBytes - i] = static_cast<uint8_t>(n >> (8 * i));
  return 1 + lenBytes;
}

void PutString(std::vector<uint8_t>& out, const uint8_t* b, size_t n) {
  if (n == 1 && b[0] < 0x80) {
    out.push_back(b[0]);
    return;
  }
  uint8_t p[kPrefixRoom];
  out.insert(out.end(), p, p + prefix(0x80, n, p));
  out.insert(out.end(), b, b + n);
}

void PutUint(std::vector<uint8_t>& out, uint64_t v) {
  uint8_t be[8];
  size_t n = 0;
  for (uint64_t x = v; x > 0; x >>= 8) ++n;
  for (size_t i = 0; i < n; ++i) be[n - 1 - i] = static_cast<uint8_t>(v >> (8 * i));
  PutString(out, be, n);
}

// An absent value encodes like zero: the empty string.
bool PutBig(std::vector<uint8_t>& out, const std::shared_ptr<const common::BigInt>& v) {
  if (!v || *v == 0) {
    out.push_back(0x80);
    return true;
  }
  if (*v < 0) return false;
  size_t n = (common::BitLength(*v) + 7) / 8;
  if (n == 1 && *v < 0x80) {
    out.push_back(v->convert_to<uint8_t>());
    return true;
  }
  uint8_t p[kPrefixRoom];
  out.insert(out.end(), p, p + prefix(0x80, n, p));
  size_t at = out.size();
  out.resize(at + n);
  // Big-endian, most significant byte first, no leading zeros.
  boost::multiprecision::export_bits(*v, out.data() + at, 8, true);
  return true;
}

void PutBytes(std::vector<uint8_t>& out, const std::optional<std::string>& s) {
  std::string_view v = s ? std::string_view(*s) : std::string_view();
  PutString(out, reinterpret_cast<const uint8_t*>(v.data()), v.size());
}

}  // namespace

common::Result<std::span<const uint8_t>> EncodeRLPInto(const Header& h, std::vector<uint8_t>& buf) {
  buf.assign(kPrefixRoom, 0);
  PutString(buf, h.PreviousBlockHash.data.data(), common::HashLength);
  PutString(buf, h.Creator.data.data(), common::AddressLen);
  for (const common::Hash* x :
       {&h.StateHash, &h.TxHash, &h.ReceiptHash, &h.TxDebtHash, &h.DebtHash}) {
    PutString(buf, x->data.data(), common::HashLength);
  }
  if (!PutBig(buf, h.Difficulty)) {
    return common::Status::Error("header Difficulty is negative and cannot be encoded");
  }
  PutUint(buf, h.Height);
  if (!PutBig(buf, h.CreateTimestamp)) {
    return common::Status::Error("header CreateTimestamp is negative and cannot be encoded");
  }
  PutBytes(buf, h.Witness);
  PutBytes(buf, h.SecondWitness);
  PutUint(buf, h.Consensus);
  PutBytes(buf, h.ExtraData);

  uint8_t p[kPrefixRoom];
  size_t n = prefix(0xc0, buf.size() - kPrefixRoom, p);
  size_t start = kPrefixRoom - n;
  std::copy(p, p + n, buf.begin() + start);
  return std::span<const uint8_t>(buf).subspan(start);
}

common::Result<std::vector<uint8_t>> EncodeRLP(const Header& h) {
  std::vector<uint8_t> buf;
  common::Result<std::span<const uint8_t>> enc = EncodeRLPInto(h, buf);
  if (!enc.ok()) return enc.status();
  return std::vector<uint8_t>(enc->begin(), enc->end());
}

}  // namespace qd
