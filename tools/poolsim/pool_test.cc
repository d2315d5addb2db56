#include "pool.h"

#include <gtest/gtest.h>

namespace poolsim {
namespace {

struct PoolTest : ::testing::Test {
  std::unique_ptr<Pool> make(const Options& o) {
    common::Result<std::unique_ptr<Pool>> p = Pool::Create(o, &stop);
    EXPECT_TRUE(p.ok()) << p.status().message();
    EXPECT_TRUE((*p)->Advance().ok());
    return std::move(*p);
  }
  // Submits nonces from `next` on until one is accepted.
  Outcome SubmitUntilAccepted(Pool& p, Session& s, const std::string& job_id) {
    for (;;) {
      Outcome o = p.Submit(s, job_id, std::to_string(next++));
      if (o.verdict.accepted) return o;
      EXPECT_EQ(o.verdict.error, kLowDet);
    }
  }
  Stop stop;
  uint64_t next = 0;
};

TEST_F(PoolTest, VardiffRaisesTheSessionTargetOnTheSameJob) {
  Options o;
  o.vardiff = 2;
  o.vardiff_mul = 1000;
  std::unique_ptr<Pool> p = make(o);
  Session s = p->NewSession(), other = p->NewSession();
  Delivery before = p->JobFor(s);
  EXPECT_FALSE(SubmitUntilAccepted(*p, s, before.tmpl->job_id).retarget);
  EXPECT_TRUE(SubmitUntilAccepted(*p, s, before.tmpl->job_id).retarget);
  Delivery after = p->JobFor(s);
  EXPECT_EQ(after.tmpl, before.tmpl);
  EXPECT_EQ(after.share_target, "1000");
  EXPECT_EQ(after.share_diff, 1000u);
  EXPECT_NE(after.json.find(R"("share_target":"1000")"), std::string::npos);
  EXPECT_EQ(p->JobFor(other).share_target, "1");
  // Every share is judged at the target its session has now.
  for (int i = 0; i < 2; i++) SubmitUntilAccepted(*p, s, before.tmpl->job_id);
  EXPECT_EQ(p->JobFor(s).share_target, "1000000");
  EXPECT_EQ(p->accepted(), 4u);
  EXPECT_EQ(p->rejected(), next - 4);
}

TEST_F(PoolTest, VardiffStopsAtItsLimit) {
  Options o;
  o.vardiff = 1;
  o.vardiff_mul = 1000;
  o.vardiff_max = "5000";
  std::unique_ptr<Pool> p = make(o);
  Session s = p->NewSession();
  std::string job = p->JobFor(s).tmpl->job_id;
  EXPECT_TRUE(SubmitUntilAccepted(*p, s, job).retarget);
  EXPECT_EQ(p->JobFor(s).share_target, "1000");
  EXPECT_TRUE(SubmitUntilAccepted(*p, s, job).retarget);
  EXPECT_EQ(p->JobFor(s).share_target, "5000");
  EXPECT_FALSE(SubmitUntilAccepted(*p, s, job).retarget);
  EXPECT_EQ(p->JobFor(s).share_target, "5000");
}

TEST_F(PoolTest, NewJobMakesTheOldOneStaleAndAdvancesTheHeight) {
  std::unique_ptr<Pool> p = make(Options{});
  Session s = p->NewSession();
  Delivery first = p->JobFor(s);
  ASSERT_TRUE(p->Advance().ok());
  Delivery second = p->JobFor(s);
  EXPECT_EQ(first.tmpl->height, kFirstHeight);
  EXPECT_EQ(second.tmpl->height, kFirstHeight + 1);
  EXPECT_NE(first.tmpl->job_id, second.tmpl->job_id);
  EXPECT_NE(first.tmpl->header_json, second.tmpl->header_json);
  EXPECT_EQ(p->Submit(s, first.tmpl->job_id, "1").verdict.error, kStaleJob);
  EXPECT_EQ(p->rejected(), 1u);

  Options fixed;
  fixed.height = 5000000;
  std::unique_ptr<Pool> q = make(fixed);
  ASSERT_TRUE(q->Advance().ok());
  EXPECT_EQ(q->JobFor(s).tmpl->height, 5000000u);
}

TEST_F(PoolTest, ExitSharesRequestsAStopAtTheLimit) {
  Options o;
  o.exit_shares = 2;
  o.block = true;
  std::unique_ptr<Pool> p = make(o);
  Session s = p->NewSession();
  std::string job = p->JobFor(s).tmpl->job_id;
  EXPECT_TRUE(SubmitUntilAccepted(*p, s, job).verdict.block);
  EXPECT_FALSE(stop.requested());
  SubmitUntilAccepted(*p, s, job);
  EXPECT_TRUE(stop.requested());
  EXPECT_EQ(stop.reason(), "shares");
  EXPECT_EQ(p->blocks(), 2u);
}

TEST_F(PoolTest, BadTargetsAreRefused) {
  Options bad_share, bad_block, bad_mul, bad_max;
  bad_share.share_target = "0x10";
  bad_block.block_target = "1e9";
  bad_mul.vardiff_mul = 0;
  bad_max.vardiff_max = "lots";
  for (const Options& o : {bad_share, bad_block, bad_mul, bad_max}) {
    EXPECT_FALSE(Pool::Create(o, &stop).ok());
  }
}

TEST(SubmitFields, CarryWhatIsNeededToVerifyAgain) {
  Outcome accepted{{true, true, "", 2.5e13}, "1000", false};
  EXPECT_EQ(SubmitFields("7", "12", accepted),
            R"( job="7" nonce="12" share_target=1000 result=accepted block=true)"
            " bits=0x42b6bcc41e900000 det=2.5e+13");
  Outcome stale{{false, false, kStaleJob, std::nullopt}, "1", false};
  EXPECT_EQ(SubmitFields("6", "x y", stale),
            R"( job="6" nonce="x y" share_target=1 result=rejected block=false error="stale job")");
}

}  // namespace
}  // namespace poolsim
