#include "brask/qd/nonce_hasher.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "brask/qd/rlp.h"
#include "crypto/sha3/forced_portable_testutil.h"
#include "crypto/sha3/keccakf_x8.h"

namespace qd {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// 10^k.
uint64_t pow10(int k) {
  uint64_t p = 1;
  while (k-- > 0) p *= 10;
  return p;
}

std::string randomBytes(std::mt19937_64& rng, size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// A big integer of `bytes` random bytes (0: absent or zero).
std::shared_ptr<const common::BigInt> randomBig(std::mt19937_64& rng, size_t bytes) {
  if (bytes == 0) return rng() % 2 ? nullptr : std::make_shared<const common::BigInt>(0);
  common::BigInt v = 0;
  for (size_t i = 0; i < bytes; i++) v = v * 256 + static_cast<unsigned>(rng() % 256);
  return std::make_shared<const common::BigInt>(v);
}

// Random fields of varied sizes; the byte strings reach past two blocks so
// that the digits land in the first, second or third block, or straddle a
// block boundary.
Header randomHeader(std::mt19937_64& rng) {
  Header h;
  for (common::Hash* x :
       {&h.PreviousBlockHash, &h.StateHash, &h.TxHash, &h.ReceiptHash, &h.TxDebtHash, &h.DebtHash})
    for (uint8_t& b : x->data) b = static_cast<uint8_t>(rng());
  for (uint8_t& b : h.Creator.data) b = static_cast<uint8_t>(rng());
  h.Difficulty = randomBig(rng, rng() % 40);
  h.Height = rng() >> (rng() % 64);
  h.CreateTimestamp = randomBig(rng, rng() % 12);
  if (rng() % 4) h.SecondWitness = randomBytes(rng, rng() % 3 ? rng() % 8 : rng() % 300);
  h.Consensus = rng() % 3 ? rng() % 200 : rng();
  if (rng() % 5) h.ExtraData = randomBytes(rng, rng() % 400);
  return h;
}

// Checks `n` nonces from `first` against HashWithNonce on copies.
void expectSameHashes(const Header& tmpl, const NonceHasher& hs, uint64_t first, size_t n) {
  std::vector<common::Hash> got(n);
  hs.HashRange(first, n, got.data());
  for (size_t i = 0; i < n; i++) {
    Header copy = tmpl;
    ASSERT_EQ(got[i], copy.HashWithNonce(first + i)) << "nonce " << first + i;
  }
}

// Random headers, every digit count, ranges crossing groups of eight, digit
// count changes and the wrap from 2^64 - 1 to 0: every hash is
// HashWithNonce's. Run on both permutation paths (see CMakeLists.txt).
TEST(NonceHasherTest, MatchesHashWithNonceOnRandomHeaders) {
  std::mt19937_64 rng(20260307);
  int shared = 0, general = 0;
  for (int trial = 0; trial < 60; trial++) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const Header tmpl = randomHeader(rng);
    const NonceHasher hs(tmpl);
    for (int d = 1; d <= 20; d++) {
      (hs.SharedPrefix(d) ? shared : general)++;
      const uint64_t lo = d == 1 ? 0 : pow10(d - 1);
      const uint64_t hi = d == 20 ? kMax : pow10(d) - 1;
      const uint64_t span = hi - lo;
      expectSameHashes(tmpl, hs, lo, 11);
      expectSameHashes(tmpl, hs, lo + rng() % span, 19);
      expectSameHashes(tmpl, hs, hi - 4, 13);  // into the next digit count, or wrapping
    }
  }
  // Both paths were taken.
  EXPECT_GT(shared, 0);
  EXPECT_GT(general, 0);
}

// Where the digits of a d-digit witness start in the serialisation.
size_t witnessAt(Header h, int d) {
  h.Witness = std::string(static_cast<size_t>(d), '1');
  const std::vector<uint8_t> ones = *EncodeRLP(h);
  h.Witness = std::string(static_cast<size_t>(d), '2');
  const std::vector<uint8_t> twos = *EncodeRLP(h);
  size_t at = 0;
  while (ones[at] == twos[at]) at++;
  return at;
}

// Difficulty sizes move the witness across the 272-byte boundary: digits
// inside the second block, straddling it (the general path) or inside the
// third; long ExtraData puts blocks after the digits' block.
TEST(NonceHasherTest, WitnessPlacementDecidesThePath) {
  std::mt19937_64 rng(5);
  Header tmpl = randomHeader(rng);
  tmpl.SecondWitness.reset();
  int straddles = 0, notLast = 0;
  for (size_t bytes = 1; bytes <= 60; bytes++) {
    for (size_t extra : {0, 150, 330}) {
      tmpl.Difficulty = randomBig(rng, bytes);
      tmpl.ExtraData = std::string(extra, 'x');
      const NonceHasher hs(tmpl);
      for (int d = 1; d <= 20; d++) {
        Header probe = tmpl;
        probe.Witness = std::string(static_cast<size_t>(d), '7');
        const size_t lastBlock = EncodeRLP(probe)->size() / 136;
        const size_t at = witnessAt(tmpl, d);
        const bool straddle = at / 136 != (at + d - 1) / 136;
        EXPECT_EQ(hs.SharedPrefix(d), !straddle) << bytes << " " << extra << " " << d;
        straddles += straddle;
        notLast += !straddle && at / 136 < lastBlock;
        const uint64_t first = d == 1 ? 3 : pow10(d - 1) + 5;
        expectSameHashes(tmpl, hs, first, 9);
      }
    }
  }
  EXPECT_GT(straddles, 0);
  EXPECT_GT(notLast, 0);
}

// A header that cannot be serialised hashes as HashWithNonce does (to the
// empty hash) on the general path.
TEST(NonceHasherTest, NegativeBigIntegerTakesTheGeneralPath) {
  Header tmpl;
  tmpl.Difficulty = std::make_shared<const common::BigInt>(-5);
  const NonceHasher hs(tmpl);
  for (int d = 1; d <= 20; d++) EXPECT_FALSE(hs.SharedPrefix(d)) << d;
  expectSameHashes(tmpl, hs, 7, 5);
}

}  // namespace
}  // namespace qd
