#include "replay.h"

#include <gtest/gtest.h>

#include <sstream>

#include "events.h"
#include "pool.h"

namespace poolsim {
namespace {

// A log of one job with one accepted and one low share, built with the
// pool's own line writers, and the nonces behind it.
struct Log {
  Template t;
  std::string good, low;  // an accepted and a rejected nonce at target `kTarget`

  static constexpr char kTarget[] = "1000000";

  Log() {
    t = MakeTemplate(1, kFirstHeight, "", 1700000000).value();
    common::BigInt target(kTarget);
    for (uint64_t n = 0; good.empty() || low.empty(); n++) {
      Verdict v = VerifyShare(t, target, "1", std::to_string(n), false);
      (v.accepted ? good : low) = std::to_string(n);
    }
  }
  std::string newjob() const { return "newjob t=1" + NewJobFields(t); }
  std::string submit(const std::string& nonce, Verdict v) const {
    return "submit t=2 conn=1 rpc=2" + SubmitFields("1", nonce, Outcome{v, kTarget, false});
  }
  Verdict judged(const std::string& nonce) const {
    return VerifyShare(t, common::BigInt(kTarget), "1", nonce, false);
  }
};

ReplayTally replay(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  std::istringstream in(text);
  return Replay(in, false);
}

TEST(Replay, HonestVerdictsHoldAndStaleOnesAreOnlyCounted) {
  Log log;
  Outcome stale{{false, false, kStaleJob, std::nullopt}, "1", false};
  ReplayTally t = replay({
      "listening t=0 stratum=127.0.0.1:1 http=127.0.0.1:2",
      log.newjob(),
      log.submit(log.good, log.judged(log.good)),
      log.submit(log.low, log.judged(log.low)),
      "submit t=3 conn=http login=\"a b\" worker=\"\"" + SubmitFields("0", "5", stale),
  });
  EXPECT_EQ(t.problems, std::vector<std::string>{});
  EXPECT_EQ(t.jobs, 1u);
  EXPECT_EQ(t.submits, 3u);
  EXPECT_EQ(t.accepted, 1u);
  EXPECT_EQ(t.rejected, 2u);
  EXPECT_EQ(t.rechecked, 2u);
}

TEST(Replay, ForgedVerdictsAreProblems) {
  Log log;
  Verdict good = log.judged(log.good), low = log.judged(log.low);
  Verdict low_as_accepted = low, wrong_bits = good, as_block = good, good_as_low = good;
  low_as_accepted.accepted = true;
  low_as_accepted.error.clear();
  wrong_bits.det = *good.det + 1;
  as_block.block = true;
  good_as_low.accepted = false;
  good_as_low.error = kLowDet;
  struct Case {
    std::string line, problem;
  } cases[] = {
      {log.submit(log.low, low_as_accepted), "accepted but low determinant"},
      {log.submit(log.good, wrong_bits), "determinant is " + Bits(*good.det)},
      {log.submit(log.good, as_block), "block flag wrong"},
      {log.submit(log.good, good_as_low), "rejected but meets the target"},
      {"submit t=2 conn=1 rpc=2" + SubmitFields("9", "1", Outcome{good, "1", false}),
       "unknown job \"9\""},
  };
  for (const Case& c : cases) {
    ReplayTally t = replay({log.newjob(), c.line});
    ASSERT_EQ(t.problems.size(), 1u) << c.line;
    EXPECT_NE(t.problems[0].find(c.problem), std::string::npos) << t.problems[0];
  }
}

TEST(ParseEventLine, QuotedValuesAndTheHeaderTail) {
  EventLine e;
  ASSERT_TRUE(ParseEventLine(R"(newjob t=5 id="a \"b\" c" header={"x": 1, "y": "z w"})", &e));
  EXPECT_EQ(e.name, "newjob");
  EXPECT_EQ(e.fields["t"], "5");
  EXPECT_EQ(e.fields["id"], "a \"b\" c");
  EXPECT_EQ(e.fields["header"], R"({"x": 1, "y": "z w"})");
  EXPECT_FALSE(ParseEventLine("noblank", &e));
  EXPECT_FALSE(ParseEventLine(R"(submit t=1 job="open)", &e));
}

}  // namespace
}  // namespace poolsim
