/*
 * Tests the RLP serialisation and hashing of Header. The self-test block, built field by field,
 * must encode to 257 known bytes and hash to the miner's value. Each further case changes one
 * field and checks the integer, string, big-integer or list-length prefix it gets. HashWithNonce
 * writes the decimal nonce into Witness before hashing, and the tests read that witness back
 * through the encoding. Fields are located by fixed offsets from Difficulty, since every item
 * before it has a constant length.
 */
#include "brask/qd/header.h"

#include <gtest/gtest.h>

#include "brask/qd/rlp.h"
#include "crypto/sha3/keccak.h"

namespace qd {
namespace {

// Dereferences the Result unchecked, so only well-formed literals may be passed.
common::Hash hashOf(const std::string& hex) { return *common::HexToHash(hex); }

// The real block the miner's self-test checks, built field by field.
Header selfTestHeader() {
  // TxDebtHash, DebtHash and Consensus keep their defaults, matching the zero values in the JSON
  // block.
  Header h;
  h.PreviousBlockHash =
      hashOf("0xf308b0acce9624fb93c450951d38d0823b8d0c09f329bd88a8f8be1c0742877e");
  h.Creator = *common::HexToAddress("1S01dfdbe4d921d507032cb83ee04bb7efc4fd9a51");
  h.StateHash = hashOf("0x2cc0275147167857a7a7f74b80060b380865aabaf4306d3e0de9363bf82a655f");
  h.TxHash = hashOf("0xb2b7c26fa4aaa5b055f618626fceffdbe494f93eb81d7569e0a89a7ce5a5da6d");
  h.ReceiptHash = hashOf("0x6269f1869abf8adf4180b39fc1720e43d1f23c411ea98655e32fbd4dd2e7e896");
  h.Difficulty = std::make_shared<const common::BigInt>(2854297);
  h.Height = 9262262;
  h.CreateTimestamp = std::make_shared<const common::BigInt>(1791018543);
  h.Witness = "2668359832208710252";
  h.SecondWitness = "";
  h.ExtraData = "";
  return h;
}

const char kSelfTestHash[] = "0x8abde557785f05072a47ad7aa6466af0ec4e6cd79964d9f8609d2f9c5eae0d02";

// Offset of Difficulty in a serialisation: after the list prefix, six 33-byte
// hashes and the 21-byte address.
size_t difficultyAt(const std::vector<uint8_t>& b) { return 1 + (b[0] - 0xf7) + 6 * 33 + 21; }

// A failed encoding records a test failure and yields an empty vector instead of aborting the
// test.
std::vector<uint8_t> encode(const Header& h) {
  common::Result<std::vector<uint8_t>> enc = EncodeRLP(h);
  EXPECT_TRUE(enc.ok()) << enc.status().message();
  return enc.ok() ? *enc : std::vector<uint8_t>{};
}

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Does no bounds check, so at + n must not exceed b.size().
std::vector<uint8_t> slice(const std::vector<uint8_t>& b, size_t at, size_t n) {
  return {b.begin() + at, b.begin() + at + n};
}

TEST(HeaderTest, SelfTestHeaderSerialisationAndHash) {
  Header h = selfTestHeader();
  std::vector<uint8_t> b = encode(h);
  ASSERT_EQ(b.size(), 257u);
  const size_t kDifficultyAt = difficultyAt(b);
  // 0xf8 = 0xf7 + 1 means one length byte follows, 0xff = 255 is the payload, and 2 + 255 = 257;
  // 0xa0 = 0x80 + 32 opens the first hash.
  EXPECT_EQ(slice(b, 0, 6), (std::vector<uint8_t>{0xf8, 0xff, 0xa0, 0xf3, 0x08, 0xb0}));
  // 0x94 = 0x80 + 20 opens Creator, after the 2-byte list header and one 33-byte hash.
  EXPECT_EQ(b[2 + 33], 0x94);  // Creator
  // 2854297 = 0x2b8d99 takes three bytes, hence 0x83; Height 9262262 = 0x8d54b6 follows likewise.
  EXPECT_EQ(slice(b, kDifficultyAt, 4), (std::vector<uint8_t>{0x83, 0x2b, 0x8d, 0x99}));
  EXPECT_EQ(slice(b, kDifficultyAt + 4, 4), (std::vector<uint8_t>{0x83, 0x8d, 0x54, 0xb6}));
  EXPECT_EQ(slice(b, kDifficultyAt + 8, 5), (std::vector<uint8_t>{0x84, 0x6a, 0xc0, 0xc6, 0x2f}));
  // 0x93 = 0x80 + 19 opens the 19-digit witness, stored as ASCII digits and not as a number.
  EXPECT_EQ(b[kDifficultyAt + 13], 0x93);
  EXPECT_EQ(std::string(b.begin() + kDifficultyAt + 14, b.begin() + kDifficultyAt + 33),
            "2668359832208710252");
  // Offsets 254..256 are SecondWitness empty, Consensus zero and ExtraData empty, each the empty
  // string 0x80.
  EXPECT_EQ(slice(b, 254, 3), (std::vector<uint8_t>{0x80, 0x80, 0x80}));

  EXPECT_EQ(h.Hash().Hex(), kSelfTestHash);
  // Hashing with the nonce already in Witness reproduces the same hash.
  EXPECT_EQ(h.HashWithNonce(2668359832208710252u).Hex(), kSelfTestHash);
}

TEST(HeaderTest, NonceLengthsAndDigitEncodings) {
  struct Case {
    uint64_t nonce;
    size_t size;
    std::vector<uint8_t> front;    // first bytes of the serialisation
    std::vector<uint8_t> witness;  // the Witness item
  } cases[] = {
      {18446744073709551615u, 259, {0xf9, 0x01, 0x00}, {}},
      {10000000000000000000u, 259, {0xf9, 0x01, 0x00}, {}},
      {7, 238, {0xf8, 0xec}, {0x37}},
      {0, 238, {0xf8, 0xec}, {0x30}},
      {9, 238, {0xf8, 0xec}, {0x39}},
      {10, 240, {0xf8, 0xee}, {0x82, 0x31, 0x30}},
  };
  // Traced: 20 digits push the payload to 256, so the list header becomes f9 01 00 and the size
  // 259; a single digit is its own byte with no prefix, payload 236 = 0xec and size 238.
  for (const auto& c : cases) {
    Header h = selfTestHeader();
    common::Hash got = h.HashWithNonce(c.nonce);
    EXPECT_EQ(h.Witness, std::to_string(c.nonce));
    std::vector<uint8_t> b = encode(h);
    EXPECT_EQ(b.size(), c.size) << c.nonce;
    EXPECT_EQ(slice(b, 0, c.front.size()), c.front) << c.nonce;
    // Witness sits 13 bytes after Difficulty, past the Difficulty, Height and CreateTimestamp
    // items, whose lengths do not change here.
    size_t witnessAt = difficultyAt(b) + 13;
    if (!c.witness.empty()) {
      EXPECT_EQ(slice(b, witnessAt, c.witness.size()), c.witness) << c.nonce;
    } else {
      EXPECT_EQ(b[witnessAt], 0x80 + 20);
    }
    common::Hash want;
    // The returned hash must be Keccak-256 of the encoding of the witness HashWithNonce left
    // behind.
    want.data = sha3::Keccak256(b);
    EXPECT_EQ(got, want);
  }
  for (uint64_t d = 0; d <= 9; ++d) {
    Header h = selfTestHeader();
    h.HashWithNonce(d);
    std::vector<uint8_t> b = encode(h);
    // Each single-digit nonce encodes as the ASCII byte 0x30 + d alone.
    EXPECT_EQ(b[difficultyAt(b) + 13], 0x30 + d);
  }
}

TEST(HeaderTest, IntegerAndStringItems) {
  struct Case {
    const char* name;
    void (*set)(Header&);
    std::vector<uint8_t> tail;  // serialisation ends with these bytes
  } cases[] = {
      {"Consensus 0", [](Header& h) { h.Consensus = 0; }, {0x80, 0x80}},
      {"Consensus 127", [](Header& h) { h.Consensus = 127; }, {0x7f, 0x80}},
      {"Consensus 128", [](Header& h) { h.Consensus = 128; }, {0x81, 0x80, 0x80}},
      {"Consensus max",
       [](Header& h) { h.Consensus = UINT64_MAX; },
       {0x88, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x80}},
      {"Consensus 256", [](Header& h) { h.Consensus = 256; }, {0x82, 0x01, 0x00, 0x80}},
      {"ExtraData absent", [](Header& h) { h.ExtraData.reset(); }, {0x80, 0x80}},
      {"ExtraData one low byte", [](Header& h) { h.ExtraData = "\x7f"; }, {0x80, 0x7f}},
      {"ExtraData one high byte", [](Header& h) { h.ExtraData = "\x80"; }, {0x80, 0x81, 0x80}},
      {"ExtraData 55 bytes", [](Header& h) { h.ExtraData = std::string(55, 'a'); },
       cat({0x80, 0xb7}, std::vector<uint8_t>(55, 'a'))},
  };
  // Consensus is the second-last item and ExtraData the last, so each Consensus tail ends with
  // ExtraData's empty 0x80; zero and absent both encode as 0x80, values below 0x80 stand alone,
  // and 256 needs 82 01 00.
  for (const auto& c : cases) {
    Header h = selfTestHeader();
    c.set(h);
    std::vector<uint8_t> b = encode(h);
    EXPECT_EQ(slice(b, b.size() - c.tail.size(), c.tail.size()), c.tail) << c.name;
  }
}

TEST(HeaderTest, LongStringsAndListPrefixes) {
  Header h = selfTestHeader();
  h.ExtraData = std::string(56, 'x');
  std::vector<uint8_t> b = encode(h);
  // Traced: 56 bytes need the long string form b8 38, and the payload 255 - 1 + 58 = 312 = 0x0138
  // needs two length bytes.
  EXPECT_EQ(slice(b, 0, 3), (std::vector<uint8_t>{0xf9, 0x01, 0x38}));  // 312-byte payload
  EXPECT_EQ(slice(b, b.size() - 58, 2), (std::vector<uint8_t>{0xb8, 56}));

  h.ExtraData = std::string(70000, 'x');  // 3 length bytes for the string and the list
  b = encode(h);
  // 0xba = 0xb7 + 3, then 70000 = 0x011170 in three bytes.
  EXPECT_EQ(slice(b, b.size() - 70004, 4), (std::vector<uint8_t>{0xba, 0x01, 0x11, 0x70}));
  // 254 is the payload without ExtraData, then its 4-byte header and 70000 bytes.
  size_t payload = 254 + 4 + 70000;
  EXPECT_EQ(b.size(), 4 + payload);
  EXPECT_EQ(slice(b, 0, 4), (std::vector<uint8_t>{0xfa, uint8_t(payload >> 16),
                                                  uint8_t(payload >> 8), uint8_t(payload)}));
}

TEST(HeaderTest, BigIntegerItems) {
  struct Case {
    std::shared_ptr<const common::BigInt> diff;
    std::vector<uint8_t> item;
  } cases[] = {
      {nullptr, {0x80}},
      {std::make_shared<const common::BigInt>(0), {0x80}},
      {std::make_shared<const common::BigInt>(1), {0x01}},
      {std::make_shared<const common::BigInt>(127), {0x7f}},
      {std::make_shared<const common::BigInt>(128), {0x81, 0x80}},
      {std::make_shared<const common::BigInt>("18446744073709551616"),
       {0x89, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  // Null and zero both encode as 0x80, and 2^64 takes nine bytes, so big integers are not limited
  // to 64 bits.
  for (const auto& c : cases) {
    Header h = selfTestHeader();
    h.Difficulty = c.diff;
    std::vector<uint8_t> b = encode(h);
    EXPECT_EQ(slice(b, difficultyAt(b), c.item.size()), c.item);
  }
  Header absent = selfTestHeader(), zero = selfTestHeader();
  absent.Difficulty = nullptr;
  zero.Difficulty = std::make_shared<const common::BigInt>(0);
  // Since both encode alike, a null Difficulty and a zero one hash alike.
  EXPECT_EQ(absent.Hash(), zero.Hash());
  Header big = selfTestHeader();
  // 2^480 needs 61 bytes, past the 55-byte short form, so the item is b8 3d then 0x01, 8 bytes
  // past Difficulty.
  big.CreateTimestamp = std::make_shared<const common::BigInt>(common::BigInt(1) << 8 * 60);
  std::vector<uint8_t> b = encode(big);
  EXPECT_EQ(slice(b, difficultyAt(b) + 8, 3), (std::vector<uint8_t>{0xb8, 61, 0x01}));
}

TEST(HeaderTest, NegativeBigIntegerHasNoEncoding) {
  for (int field = 0; field < 2; ++field) {
    Header h = selfTestHeader();
    (field == 0 ? h.Difficulty : h.CreateTimestamp) = std::make_shared<const common::BigInt>(-1);
    // A negative value in either big-integer field makes encoding fail naming that field, and Hash
    // then returns common::EmptyHash.
    common::Result<std::vector<uint8_t>> enc = EncodeRLP(h);
    EXPECT_FALSE(enc.ok());
    EXPECT_NE(enc.status().message().find(field == 0 ? "Difficulty" : "CreateTimestamp"),
              std::string::npos);
    EXPECT_EQ(h.Hash(), common::EmptyHash);
  }
}

TEST(HeaderTest, CopiesShareBigIntegersButNotWitness) {
  Header tmpl = selfTestHeader();
  Header copy = tmpl;
  // Copies share the BigInt objects through shared_ptr but Witness is copied, so HashWithNonce on
  // the copy leaves the template's witness and hash unchanged.
  EXPECT_EQ(copy.Difficulty.get(), tmpl.Difficulty.get());
  copy.HashWithNonce(1);
  EXPECT_EQ(tmpl.Witness, "2668359832208710252");
  EXPECT_EQ(tmpl.Hash().Hex(), kSelfTestHash);
  EXPECT_NE(copy.Hash(), tmpl.Hash());
}

TEST(EncodeRLPIntoTest, ReusedBufferGivesSameBytes) {
  // Prefilled with 0xee and longer than the encoding, so the span must cover just the encoded
  // bytes.
  std::vector<uint8_t> buf(1000, 0xee);
  Header h = selfTestHeader();
  common::Result<std::span<const uint8_t>> a = EncodeRLPInto(h, buf);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(std::vector<uint8_t>(a->begin(), a->end()), encode(h));
  h.Witness = "1";
  // A shorter witness reuses the buffer, and the span must shrink to the new encoding.
  common::Result<std::span<const uint8_t>> b = EncodeRLPInto(h, buf);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(std::vector<uint8_t>(b->begin(), b->end()), encode(h));
}

}  // namespace
}  // namespace qd
