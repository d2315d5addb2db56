#include "brask/cmd/kortan-gpu/submit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "brask/cmd/kortan-gpu/pipeline_testutil.h"
#include "brask/cmd/kortan-gpu/work.h"
#include "common/sync/select.h"

namespace kortan {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

class SubmitTest : public PipelineTest {
 protected:
  // The heights of the queued shares, in order, with "b" marking block shares.
  std::vector<std::string> Drain() {
    std::vector<std::string> got;
    while (auto s = rs.submitCh.TryRecv()) {
      got.push_back(std::to_string(s->height) + (s->block ? "b" : ""));
    }
    return got;
  }
};

share OrdinaryShare(const char* id, uint64_t height, double det = 2000) {
  return share{id, height, "42", det, false};
}
share BlockShare(const char* id, uint64_t height) { return share{id, height, "43", 1e9, true}; }

TEST_F(SubmitTest, OneProbeShareperGenerationUntilThePoolAdjusts) {
  setJob(rs, MakeJob("j1", 10, "1000", "5000"));
  EXPECT_TRUE(enqueueShare(rs, OrdinaryShare("j1", 10)));
  EXPECT_EQ(rs.probeGen.load(), rs.cur.load()->gen);
  ASSERT_TRUE(rs.submitCh.TryRecv());  // sent: the generation's probe is still used up
  EXPECT_FALSE(enqueueShare(rs, OrdinaryShare("j1", 10)));
  EXPECT_EQ(rs.dropped.load(), 1u);

  setJob(rs, MakeJob("j2", 11, "1000", "5000"));
  EXPECT_TRUE(enqueueShare(rs, OrdinaryShare("j2", 11)));
}

TEST_F(SubmitTest, QueueRefusalStillUsesUpTheProbe) {
  setJob(rs, MakeJob("j1", 10, "1000", "5000"));
  ASSERT_TRUE(enqueueShare(rs, BlockShare("j1", 10)));
  EXPECT_FALSE(enqueueShare(rs, OrdinaryShare("j1", 10)));  // probe passes, queue refuses
  EXPECT_EQ(rs.probeGen.load(), rs.cur.load()->gen);
  ASSERT_TRUE(rs.submitCh.TryRecv());
  EXPECT_FALSE(enqueueShare(rs, OrdinaryShare("j1", 10)));  // empty queue, probe used
  EXPECT_EQ(rs.dropped.load(), 2u);
}

TEST_F(SubmitTest, AfterAdjustmentOneOrdinaryShareWaitsAtATime) {
  setJob(rs, MakeJob("j1", 10, "1000", "5000"));
  setJob(rs, MakeJob("j1", 10, "1500", "5000"));
  ASSERT_EQ(rs.vardiffReady.load(), 1u);
  EXPECT_TRUE(enqueueShare(rs, OrdinaryShare("j1", 10)));
  EXPECT_FALSE(enqueueShare(rs, OrdinaryShare("j1", 10)));
  ASSERT_TRUE(rs.submitCh.TryRecv());
  EXPECT_TRUE(enqueueShare(rs, OrdinaryShare("j1", 10)));
  EXPECT_EQ(rs.dropped.load(), 1u);
}

TEST_F(SubmitTest, BlockSharesFillTheQueueRegardlessOfTheOrdinaryRules) {
  setJob(rs, MakeJob("j1", 10, "1000", "5000"));
  ASSERT_TRUE(enqueueShare(rs, OrdinaryShare("j1", 10)));  // probe used, queue not empty
  for (size_t i = 1; i < submitQueue; ++i) ASSERT_TRUE(enqueueShare(rs, BlockShare("j1", 10))) << i;
  EXPECT_EQ(rs.submitCh.size(), submitQueue);
  EXPECT_FALSE(enqueueShare(rs, BlockShare("j1", 10)));
  EXPECT_EQ(rs.dropped.load(), 1u);
}

TEST_F(SubmitTest, StaleSharesAreDropped) {
  EXPECT_FALSE(enqueueShare(rs, OrdinaryShare("j1", 10)));  // no work
  setJob(rs, MakeJob("j1", 10, "1000", "5000"));
  EXPECT_FALSE(enqueueShare(rs, OrdinaryShare("j0", 10)));
  EXPECT_FALSE(enqueueShare(rs, OrdinaryShare("j1", 9)));
  EXPECT_FALSE(enqueueShare(rs, OrdinaryShare("j1", 10, 999.5)));
  EXPECT_EQ(rs.dropped.load(), 4u);
  EXPECT_EQ(rs.probeGen.load(), 0u);  // stale shares never reach the probe rule

  closeHeight(rs, 10);
  EXPECT_FALSE(enqueueShare(rs, OrdinaryShare("j1", 10)));
  EXPECT_TRUE(enqueueShare(rs, BlockShare("j1", 10)));  // block shares skip the height test
  EXPECT_TRUE(heightOpen(rs, 11));
  EXPECT_FALSE(heightOpen(rs, 10));
}

TEST_F(SubmitTest, CloseHeightKeepsLaterSharesAndBlocksAtThatHeight) {
  for (share s : {OrdinaryShare("j", 10), BlockShare("j", 10), BlockShare("j", 9),
                  OrdinaryShare("j", 11), BlockShare("j", 11), OrdinaryShare("j", 9)}) {
    ASSERT_TRUE(rs.submitCh.TrySend(s));
  }
  EXPECT_EQ(closeHeight(rs, 10), 3u);
  EXPECT_EQ(rs.closedHeight.load(), 10u);
  EXPECT_EQ(rs.dropped.load(), 3u);
  EXPECT_THAT(Drain(), ElementsAre("10b", "11", "11b"));

  // At or below the closed height: flushes, logs nothing, keeps the height.
  ASSERT_TRUE(rs.submitCh.TrySend(OrdinaryShare("j", 10)));
  EXPECT_EQ(closeHeight(rs, 10), 1u);
  ASSERT_TRUE(rs.submitCh.TrySend(OrdinaryShare("j", 5)));
  EXPECT_EQ(closeHeight(rs, 5), 1u);
  EXPECT_EQ(rs.closedHeight.load(), 10u);

  ASSERT_TRUE(rs.submitCh.TrySend(OrdinaryShare("j", 3)));
  EXPECT_EQ(closeHeight(rs, 0), 0u);
  EXPECT_EQ(rs.submitCh.size(), 1u);
  EXPECT_EQ(rs.closedHeight.load(), 10u);
  EXPECT_THAT(out.messages(), ElementsAre("height 10 closed, discarded 3 queued shares"));
}

TEST_F(SubmitTest, ConcurrentClosesKeepTheHighest) {
  std::vector<std::thread> closers;
  for (uint64_t t = 0; t < 4; ++t) {
    closers.emplace_back([this, t] {
      for (uint64_t h = 1 + t; h <= 400; h += 4) closeHeight(rs, h);
    });
  }
  for (auto& c : closers) c.join();
  EXPECT_EQ(rs.closedHeight.load(), 400u);
}

TEST_F(SubmitTest, PrepareSendJudgesAgainstTheCurrentTarget) {
  setJob(rs, MakeJob("j1", 10, "1000", "5000"));
  ASSERT_TRUE(enqueueShare(rs, OrdinaryShare("j1", 10, 1500)));
  auto s = rs.submitCh.TryRecv();  // the consumer holds it while the target rises
  ASSERT_TRUE(s);
  EXPECT_TRUE(prepareSend(rs, *s));
  setJob(rs, MakeJob("j1", 10, "2000", "5000"));
  EXPECT_FALSE(prepareSend(rs, *s));
  EXPECT_EQ(rs.dropped.load(), 1u);
}

TEST_F(SubmitTest, AnswerTokensAreBoundedAndDrained) {
  for (int i = 0; i < 10; ++i) noteSubmitResult(rs);
  EXPECT_EQ(rs.ackCh.size(), 8u);
  drainAck(rs);
  EXPECT_EQ(rs.ackCh.size(), 0u);
}

// Each wait below can only end through the event under test: the settle
// time is far longer than any test may run.
TEST_F(SubmitTest, WaitSettleEndsOnAnswerStaleOrStop) {
  rs.timing.settle = 24h;

  noteSubmitResult(rs);
  noteSubmitResult(rs);
  EXPECT_EQ(waitSettle(rs, nullptr), SettleEnd::kAnswered);
  EXPECT_EQ(rs.ackCh.size(), 1u);  // one token consumed

  drainAck(rs);
  auto stale = std::make_shared<common::Signal>();
  std::thread job([&] { stale->Close(); });
  EXPECT_EQ(waitSettle(rs, stale), SettleEnd::kStale);
  job.join();

  std::thread stopper([this] { rs.requestStop(); });
  EXPECT_EQ(waitSettle(rs, nullptr), SettleEnd::kStopped);
  stopper.join();
}

// With nothing to end it, the wait ends on the settle time, and not before
// it has passed on the run's clock; an open stale signal changes nothing.
TEST_F(SubmitTest, WaitSettleGivesUpAfterTheSettleTime) {
  rs.timing.settle = 20ms;
  for (std::shared_ptr<common::Signal> stale :
       {std::shared_ptr<common::Signal>(), std::make_shared<common::Signal>()}) {
    const SteadyTime begin = rs.clock();
    EXPECT_EQ(waitSettle(rs, stale), SettleEnd::kTimedOut);
    EXPECT_GE(rs.clock() - begin, rs.timing.settle);
  }
}

// One producer, one consumer and job changes at once: every share offered is
// either sent, or counted once in dropped, or still queued.
TEST_F(SubmitTest, ConcurrentPipelineAccountsForEveryShare) {
  setJob(rs, MakeJob("j0", 1, "1000", "5000"));
  setJob(rs, MakeJob("j0", 1, "900", "5000"));  // pool adjusted: no probe limit
  common::Signal done;
  constexpr int kOffers = 20000;
  std::thread producer([&] {
    for (int i = 0; i < kOffers; ++i) {
      auto w = rs.cur.load();
      enqueueShare(rs, share{w->job->JobID, w->job->Height, "1", 2000, i % 16 == 0});
    }
    done.Close();
  });
  uint64_t sent = 0;
  std::thread consumer([&] {
    for (;;) {
      common::Select sel;
      std::optional<share> s;
      int r = sel.OnRecv(rs.submitCh, s);
      if (sel.OnSignal(done); sel.Wait() != r) return;
      if (prepareSend(rs, *s)) sent++;
    }
  });
  for (int j = 1; j <= 200; ++j) {
    setJob(rs, MakeJob("j" + std::to_string(j), 1 + j / 50, j % 3 ? "1000" : "900", "5000"));
  }
  producer.join();
  consumer.join();
  uint64_t left = rs.submitCh.size();
  EXPECT_EQ(sent + rs.dropped.load() + left, uint64_t{kOffers});
}

}  // namespace
}  // namespace kortan
