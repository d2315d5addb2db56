#include "brask/qd/selftest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "brask/qd/header_json.h"
#include "brask/qd/pow.h"

namespace qd {
namespace {

TEST(SelfTest, PassesOnTheStoredBlock) {
  EXPECT_EQ(selfTestHeader.size(), 732u);
  const common::Status st = SelfTest();
  EXPECT_TRUE(st.ok()) << st.message();
}

// The stored header with its witness and difficulty replaced, as text.
std::string variant(const std::string& witness, unsigned long difficulty) {
  Header h = ParseHeader(selfTestHeader).value();
  h.Witness = witness;
  h.Difficulty = std::make_shared<const common::BigInt>(difficulty);
  return HeaderJSON(h);
}

std::string hashOf(const std::string& json) { return ParseHeader(json).value().Hash().Hex(); }

TEST(SelfTest, EachFailureHasItsMessage) {
  const std::string broken = "{\"Height\": }";
  const std::string parseError = ParseHeader(broken).status().message();
  ASSERT_FALSE(parseError.empty());

  // Nonce ...253 is the tampered one: its determinant is negative.
  const std::string below = variant("2668359832208710253", 2854297);

  // With difficulty 0 any determinant >= 0 meets; find a nonce whose twin
  // (last bit of the last digit flipped) also has one.
  std::string bothMeet;
  for (uint64_t nonce = 10; bothMeet.empty(); nonce += 2) {
    Header h = ParseHeader(selfTestHeader).value();
    if (Check(h, nonce).det >= 0 && Check(h, nonce + 1).det >= 0)
      bothMeet = variant(std::to_string(nonce), 0);
  }

  const struct {
    std::string json, hash, message;
  } cases[] = {
      {broken, "", parseError},  // returned unchanged
      {std::string(selfTestHeader), "0x00", "trov self-test failed: header hash mismatch"},
      {below, hashOf(below),
       "trov self-test failed: trov det below target for a real block: wrong veskrand (stub?) "
       "build"},
      {bothMeet, hashOf(bothMeet), "trov self-test failed: tampered nonce accepted"},
  };
  for (const auto& c : cases) EXPECT_EQ(SelfTestOn(c.json, c.hash).message(), c.message);
}

}  // namespace
}  // namespace qd
