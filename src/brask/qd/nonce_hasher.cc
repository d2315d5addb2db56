#include "brask/qd/nonce_hasher.h"

#include <charconv>
#include <cstring>
#include <string>

#include "brask/qd/rlp.h"
#include "crypto/sha3/keccak.h"
#include "crypto/sha3/keccakf_x8.h"
#include "crypto/sha3/lanes.h"

namespace qd {
namespace {

constexpr size_t kRate = 136;  // Keccak-256 block
constexpr int kRateWords = 17;
constexpr int kMaxDigits = 20;  // 2^64 - 1 has 20

// Decimal digits kept zero-padded to a fixed width, so they are copied in
// fixed-size moves.
struct Digits {
  char d[24] = {};
  int len = 0;

  explicit Digits(uint64_t v) {
    len = static_cast<int>(std::to_chars(d, d + kMaxDigits, v).ptr - d);
  }

  // Advances to the next nonce `next`.
  void increment(uint64_t next) {
    if (next == 0) {  // wrapped past 2^64 - 1
      *this = Digits(0);
      return;
    }
    int i = len - 1;
    while (i >= 0 && d[i] == '9') d[i--] = '0';
    if (i >= 0) {
      d[i]++;
      return;
    }
    std::memmove(d + 1, d, static_cast<size_t>(len));
    d[0] = '1';
    len++;
  }
};

}  // namespace

NonceHasher::NonceHasher(const Header& tmpl) : tmpl_(tmpl) {
  for (int d = 1; d <= kMaxDigits; d++) shapes_[d] = ShapeFor(tmpl_, d);
}

// The serialisation is taken from the encoder itself, with two witnesses of
// `digits` digits: all ones and all twos. Every decimal digit is a byte below
// 0x80, so every witness of the same length has the same RLP form (for one
// digit, the byte alone; otherwise 0x80 + length, then the bytes); the two
// encodings therefore differ exactly where the digits go, and any other
// difference (or none where expected) means the template is not what this
// path assumes, and its nonces are hashed the general way.
std::optional<NonceHasher::Padded> NonceHasher::PaddedFor(const Header& tmpl, int digits) {
  Header h = tmpl;
  h.Witness = std::string(static_cast<size_t>(digits), '1');
  common::Result<std::vector<uint8_t>> ones = EncodeRLP(h);
  h.Witness = std::string(static_cast<size_t>(digits), '2');
  common::Result<std::vector<uint8_t>> twos = EncodeRLP(h);
  if (!ones.ok() || !twos.ok() || ones->size() != twos->size()) return std::nullopt;

  size_t at = 0;
  while (at < ones->size() && (*ones)[at] == (*twos)[at]) at++;
  const size_t end = at + static_cast<size_t>(digits);
  if (end > ones->size()) return std::nullopt;
  for (size_t i = at; i < end; i++)
    if ((*ones)[i] != '1' || (*twos)[i] != '2') return std::nullopt;
  for (size_t i = end; i < ones->size(); i++)
    if ((*ones)[i] != (*twos)[i]) return std::nullopt;

  // Keccak padding: the domain byte 0x01 after the message, zeros, and the
  // top bit of the last byte of the last block.
  Padded p{std::move(*ones), at};
  const size_t length = p.bytes.size();
  p.bytes.resize((length / kRate + 1) * kRate, 0);
  p.bytes[length] = 0x01;
  p.bytes.back() ^= 0x80;
  std::memset(p.bytes.data() + at, 0, static_cast<size_t>(digits));
  return p;
}

std::optional<NonceHasher::Shape> NonceHasher::ShapeFor(const Header& tmpl, int digits) {
  std::optional<Padded> p = PaddedFor(tmpl, digits);
  if (!p) return std::nullopt;
  const std::vector<uint8_t>& padded = p->bytes;
  // The digits must lie within one block.
  const size_t block = p->at / kRate;
  if ((p->at + static_cast<size_t>(digits) - 1) / kRate != block) return std::nullopt;
  const size_t blocks = padded.size() / kRate;

  Shape s{};
  uint64_t a[25] = {};
  for (size_t b = 0; b <= block; b++) {
    for (int i = 0; i < kRateWords; i++) a[i] ^= sha3::LoadLane(&padded[b * kRate + 8 * i]);
    if (b < block) sha3::KeccakF1600(a);
  }
  std::memcpy(s.pre, a, sizeof a);
  const size_t off = p->at - block * kRate;
  s.word = static_cast<int>(off / 8);
  s.shift = static_cast<int>(off % 8);
  for (size_t b = block + 1; b < blocks; b++) {
    std::array<uint64_t, kRateWords> lanes;
    for (int i = 0; i < kRateWords; i++) lanes[i] = sha3::LoadLane(&padded[b * kRate + 8 * i]);
    s.after.push_back(lanes);
  }
  return s;
}

std::optional<NonceHasher::Midstate> NonceHasher::midstate(int digits) const {
  if (digits < 1 || digits > kMaxDigits) return std::nullopt;
  std::optional<Padded> p = PaddedFor(tmpl_, digits);
  if (!p) return std::nullopt;
  const size_t block = p->at / kRate;
  Midstate m{};
  for (size_t b = 0; b < block; b++) {
    for (int i = 0; i < kRateWords; i++) m.state[i] ^= sha3::LoadLane(&p->bytes[b * kRate + 8 * i]);
    sha3::KeccakF1600(m.state);
  }
  m.tail.assign(p->bytes.begin() + static_cast<std::ptrdiff_t>(block * kRate), p->bytes.end());
  m.digitsAt = p->at - block * kRate;
  return m;
}

void NonceHasher::HashGroup(const Shape& shape, const char (*digits)[24], int count,
                            common::Hash* out) {
  sha3::StatesX8 st;
  for (int i = 0; i < 25; i++)
    for (int k = 0; k < sha3::keccakWays; k++) st.lanes[i][k] = shape.pre[i];
  // The digits, moved `shift` bytes up, span at most four words from
  // shape.word; words past the block only ever receive zeros. The two-step
  // right shift keeps a shift of zero defined.
  const int up = 8 * shape.shift, down = 63 - up;
  for (int k = 0; k < count; k++) {
    const uint64_t w0 = sha3::LoadLane(reinterpret_cast<const uint8_t*>(digits[k]));
    const uint64_t w1 = sha3::LoadLane(reinterpret_cast<const uint8_t*>(digits[k]) + 8);
    const uint64_t w2 = sha3::LoadLane(reinterpret_cast<const uint8_t*>(digits[k]) + 16);
    const uint64_t moved[4] = {w0 << up, (w1 << up) | ((w0 >> down) >> 1),
                               (w2 << up) | ((w1 >> down) >> 1), (w2 >> down) >> 1};
    for (int j = 0; j < 4 && shape.word + j < kRateWords; j++)
      st.lanes[shape.word + j][k] ^= moved[j];
  }
  sha3::KeccakF1600x8(st);
  for (const std::array<uint64_t, kRateWords>& block : shape.after) {
    for (int i = 0; i < kRateWords; i++)
      for (int k = 0; k < sha3::keccakWays; k++) st.lanes[i][k] ^= block[i];
    sha3::KeccakF1600x8(st);
  }
  for (int k = 0; k < count; k++)
    for (int j = 0; j < 4; j++) sha3::StoreLane(out[k].data.data() + 8 * j, st.lanes[j][k]);
}

void NonceHasher::HashRange(uint64_t first, size_t n, common::Hash* out) const {
  char digits[sha3::keccakWays][24];
  Digits next(first);
  uint64_t nonce = first;
  size_t i = 0;
  while (i < n) {
    // A group: up to eight consecutive nonces of one digit count.
    const int len = next.len;
    const uint64_t groupFirst = nonce;
    int count = 0;
    while (count < sha3::keccakWays && i + static_cast<size_t>(count) < n && next.len == len) {
      std::memcpy(digits[count], next.d, sizeof next.d);
      count++;
      next.increment(++nonce);
    }
    if (const std::optional<Shape>& shape = shapes_[len]) {
      HashGroup(*shape, digits, count, out + i);
    } else {
      for (int k = 0; k < count; k++) {
        Header copy = tmpl_;
        out[i + static_cast<size_t>(k)] = copy.HashWithNonce(groupFirst + static_cast<uint64_t>(k));
      }
    }
    i += static_cast<size_t>(count);
  }
}

}  // namespace qd
