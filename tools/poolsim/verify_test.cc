#include "verify.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/address.h"
#include "common/hash.h"

namespace poolsim {
namespace {

// A real mined block (shard 1, height 9262262): its nonce meets the block's
// own target with a determinant of 29027621874804063; the nonce one above it
// gives -47657105231757.
constexpr char kNonce[] = "2668359832208710252";
constexpr char kNextNonce[] = "2668359832208710253";
constexpr double kDet = 29027621874804063.0;
const common::BigInt kRealTarget("8562891000000000");  // 2854297 x 3e9

Template RealBlock(const std::string& block_target) {
  Template t;
  t.job_id = "42";
  t.height = 9262262;
  qd::Header& h = t.header;
  h.PreviousBlockHash =
      common::HexToHash("0xf308b0acce9624fb93c450951d38d0823b8d0c09f329bd88a8f8be1c0742877e")
          .value();
  h.Creator = common::HexToAddress("1S01dfdbe4d921d507032cb83ee04bb7efc4fd9a51").value();
  h.StateHash =
      common::HexToHash("0x2cc0275147167857a7a7f74b80060b380865aabaf4306d3e0de9363bf82a655f")
          .value();
  h.TxHash = common::HexToHash("0xb2b7c26fa4aaa5b055f618626fceffdbe494f93eb81d7569e0a89a7ce5a5da6d")
                 .value();
  h.ReceiptHash =
      common::HexToHash("0x6269f1869abf8adf4180b39fc1720e43d1f23c411ea98655e32fbd4dd2e7e896")
          .value();
  h.Difficulty = std::make_shared<common::BigInt>(2854297);
  h.Height = 9262262;
  h.CreateTimestamp = std::make_shared<common::BigInt>(1791018543);
  h.SecondWitness = "";
  h.ExtraData = "";
  t.block_target = block_target;
  t.block_target_value = common::BigInt(block_target);
  return t;
}

TEST(VerifyShare, GoodShareIsAcceptedWithItsDeterminant) {
  Template t = RealBlock("1" + std::string(30, '0'));
  Verdict v = VerifyShare(t, kRealTarget, "42", kNonce, false);
  EXPECT_TRUE(v.accepted);
  EXPECT_FALSE(v.block);
  EXPECT_EQ(v.error, "");
  ASSERT_TRUE(v.det.has_value());
  EXPECT_LT(std::fabs(*v.det - kDet), 1.0e-6 * kDet);
  // The template's header is the pool's copy and keeps no nonce.
  EXPECT_FALSE(t.header.Witness.has_value());
}

TEST(VerifyShare, BlockWhenTheBlockTargetIsMetOrInBlockMode) {
  Template at_target = RealBlock("8562891000000000");
  EXPECT_TRUE(VerifyShare(at_target, kRealTarget, "42", kNonce, false).block);
  Template out_of_reach = RealBlock("1" + std::string(30, '0'));
  Verdict forced = VerifyShare(out_of_reach, kRealTarget, "42", kNonce, true);
  EXPECT_TRUE(forced.accepted);
  EXPECT_TRUE(forced.block);
}

TEST(VerifyShare, WrongNonceIsLowDeterminant) {
  Template t = RealBlock("8562891000000000");
  for (const char* target : {"1", "0", "8562891000000000"}) {
    Verdict v = VerifyShare(t, common::BigInt(target), "42", kNextNonce, true);
    EXPECT_FALSE(v.accepted) << target;
    EXPECT_FALSE(v.block) << target;
    EXPECT_EQ(v.error, kLowDet) << target;
    ASSERT_TRUE(v.det.has_value());
    EXPECT_LT(*v.det, -4.7e13);
    EXPECT_GT(*v.det, -4.8e13);
  }
}

TEST(VerifyShare, ShareTargetIsComparedExactly) {
  Template t = RealBlock("1");
  double det = *VerifyShare(t, common::BigInt(1), "42", kNonce, false).det;
  EXPECT_TRUE(VerifyShare(t, common::BigInt(det), "42", kNonce, false).accepted);
  EXPECT_EQ(VerifyShare(t, common::BigInt(det) + 1, "42", kNonce, false).error, kLowDet);
}

TEST(VerifyShare, StaleJobIsRejectedBeforeHashing) {
  Template t = RealBlock("1");
  for (const char* job : {"41", "", "042"}) {
    Verdict v = VerifyShare(t, common::BigInt(1), job, kNonce, true);
    EXPECT_EQ(v.error, kStaleJob) << job;
    EXPECT_FALSE(v.accepted);
    EXPECT_FALSE(v.det.has_value());
  }
}

TEST(VerifyShare, NonceMustBeCanonicalUnsigned64BitText) {
  Template t = RealBlock("1");
  for (const char* nonce :
       {"", "-1", "+5", "007", " 5", "5 ", "12a", "0x10", "18446744073709551616", "1e3"}) {
    Verdict v = VerifyShare(t, common::BigInt(0), "42", nonce, false);
    EXPECT_EQ(v.error, kBadNonce) << '"' << nonce << '"';
    EXPECT_FALSE(v.det.has_value());
  }
  for (const char* nonce : {"0", "18446744073709551615"}) {
    EXPECT_NE(VerifyShare(t, common::BigInt(0), "42", nonce, false).error, kBadNonce) << nonce;
  }
}

}  // namespace
}  // namespace poolsim
