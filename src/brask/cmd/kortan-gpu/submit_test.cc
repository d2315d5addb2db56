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
  static std::vector<std::string> drain() {
    std::vector<std::string> got;
    while (auto s = submitCh.TryRecv()) {
      got.push_back(std::to_string(s->height) + (s->block ? "b" : ""));
    }
    return got;
  }
};

share ordinary(const char* id, uint64_t height, double det = 2000) {
  return share{id, height, "42", det, false};
}
share blockShare(const char* id, uint64_t height) { return share{id, height, "43", 1e9, true}; }

TEST_F(SubmitTest, OneProbeShareperGenerationUntilThePoolAdjusts) {
  setJob(makeJob("j1", 10, "1000", "5000"));
  EXPECT_TRUE(enqueueShare(ordinary("j1", 10)));
  EXPECT_EQ(probeGen.load(), cur.load()->gen);
  ASSERT_TRUE(submitCh.TryRecv());  // sent: the generation's probe is still used up
  EXPECT_FALSE(enqueueShare(ordinary("j1", 10)));
  EXPECT_EQ(dropped.load(), 1u);

  setJob(makeJob("j2", 11, "1000", "5000"));
  EXPECT_TRUE(enqueueShare(ordinary("j2", 11)));
}

TEST_F(SubmitTest, QueueRefusalStillUsesUpTheProbe) {
  setJob(makeJob("j1", 10, "1000", "5000"));
  ASSERT_TRUE(enqueueShare(blockShare("j1", 10)));
  EXPECT_FALSE(enqueueShare(ordinary("j1", 10)));  // probe passes, queue refuses
  EXPECT_EQ(probeGen.load(), cur.load()->gen);
  ASSERT_TRUE(submitCh.TryRecv());
  EXPECT_FALSE(enqueueShare(ordinary("j1", 10)));  // empty queue, probe used
  EXPECT_EQ(dropped.load(), 2u);
}

TEST_F(SubmitTest, AfterAdjustmentOneOrdinaryShareWaitsAtATime) {
  setJob(makeJob("j1", 10, "1000", "5000"));
  setJob(makeJob("j1", 10, "1500", "5000"));
  ASSERT_EQ(vardiffReady.load(), 1u);
  EXPECT_TRUE(enqueueShare(ordinary("j1", 10)));
  EXPECT_FALSE(enqueueShare(ordinary("j1", 10)));
  ASSERT_TRUE(submitCh.TryRecv());
  EXPECT_TRUE(enqueueShare(ordinary("j1", 10)));
  EXPECT_EQ(dropped.load(), 1u);
}

TEST_F(SubmitTest, BlockSharesFillTheQueueRegardlessOfTheOrdinaryRules) {
  setJob(makeJob("j1", 10, "1000", "5000"));
  ASSERT_TRUE(enqueueShare(ordinary("j1", 10)));  // probe used, queue not empty
  for (size_t i = 1; i < submitQueue; ++i) ASSERT_TRUE(enqueueShare(blockShare("j1", 10))) << i;
  EXPECT_EQ(submitCh.size(), submitQueue);
  EXPECT_FALSE(enqueueShare(blockShare("j1", 10)));
  EXPECT_EQ(dropped.load(), 1u);
}

TEST_F(SubmitTest, StaleSharesAreDropped) {
  EXPECT_FALSE(enqueueShare(ordinary("j1", 10)));  // no work
  setJob(makeJob("j1", 10, "1000", "5000"));
  EXPECT_FALSE(enqueueShare(ordinary("j0", 10)));
  EXPECT_FALSE(enqueueShare(ordinary("j1", 9)));
  EXPECT_FALSE(enqueueShare(ordinary("j1", 10, 999.5)));
  EXPECT_EQ(dropped.load(), 4u);
  EXPECT_EQ(probeGen.load(), 0u);  // stale shares never reach the probe rule

  closeHeight(10);
  EXPECT_FALSE(enqueueShare(ordinary("j1", 10)));
  EXPECT_TRUE(enqueueShare(blockShare("j1", 10)));  // block shares skip the height test
  EXPECT_TRUE(heightOpen(11));
  EXPECT_FALSE(heightOpen(10));
}

TEST_F(SubmitTest, CloseHeightKeepsLaterSharesAndBlocksAtThatHeight) {
  for (share s : {ordinary("j", 10), blockShare("j", 10), blockShare("j", 9), ordinary("j", 11),
                  blockShare("j", 11), ordinary("j", 9)}) {
    ASSERT_TRUE(submitCh.TrySend(s));
  }
  EXPECT_EQ(closeHeight(10), 3u);
  EXPECT_EQ(closedHeight.load(), 10u);
  EXPECT_EQ(dropped.load(), 3u);
  EXPECT_THAT(drain(), ElementsAre("10b", "11", "11b"));

  // At or below the closed height: flushes, logs nothing, keeps the height.
  ASSERT_TRUE(submitCh.TrySend(ordinary("j", 10)));
  EXPECT_EQ(closeHeight(10), 1u);
  ASSERT_TRUE(submitCh.TrySend(ordinary("j", 5)));
  EXPECT_EQ(closeHeight(5), 1u);
  EXPECT_EQ(closedHeight.load(), 10u);

  ASSERT_TRUE(submitCh.TrySend(ordinary("j", 3)));
  EXPECT_EQ(closeHeight(0), 0u);
  EXPECT_EQ(submitCh.size(), 1u);
  EXPECT_EQ(closedHeight.load(), 10u);
  EXPECT_THAT(out.messages(), ElementsAre("height 10 closed, discarded 3 queued shares"));
}

TEST_F(SubmitTest, ConcurrentClosesKeepTheHighest) {
  std::vector<std::thread> closers;
  for (uint64_t t = 0; t < 4; ++t) {
    closers.emplace_back([t] {
      for (uint64_t h = 1 + t; h <= 400; h += 4) closeHeight(h);
    });
  }
  for (auto& c : closers) c.join();
  EXPECT_EQ(closedHeight.load(), 400u);
}

TEST_F(SubmitTest, PrepareSendJudgesAgainstTheCurrentTarget) {
  setJob(makeJob("j1", 10, "1000", "5000"));
  ASSERT_TRUE(enqueueShare(ordinary("j1", 10, 1500)));
  auto s = submitCh.TryRecv();  // the consumer holds it while the target rises
  ASSERT_TRUE(s);
  EXPECT_TRUE(prepareSend(*s));
  setJob(makeJob("j1", 10, "2000", "5000"));
  EXPECT_FALSE(prepareSend(*s));
  EXPECT_EQ(dropped.load(), 1u);
}

TEST_F(SubmitTest, AnswerTokensAreBoundedAndDrained) {
  for (int i = 0; i < 10; ++i) noteSubmitResult();
  EXPECT_EQ(ackCh.size(), 8u);
  drainAck();
  EXPECT_EQ(ackCh.size(), 0u);
}

// Each wait below could only end through the event under test: the settle
// time is far longer than any test may run.
TEST_F(SubmitTest, WaitSettleEndsOnAnswerStaleOrStop) {
  Timing t;
  t.settle = 24h;
  setTiming(t);

  noteSubmitResult();
  noteSubmitResult();
  waitSettle(nullptr);
  EXPECT_EQ(ackCh.size(), 1u);  // one token consumed

  drainAck();
  auto stale = std::make_shared<common::Signal>();
  std::thread job([&] { stale->Close(); });
  waitSettle(stale);
  job.join();

  std::thread stopper(requestStop);
  waitSettle(nullptr);
  stopper.join();
}

TEST_F(SubmitTest, WaitSettleGivesUpAfterTheSettleTime) {
  Timing t;
  t.settle = 5ms;
  setTiming(t);
  waitSettle(nullptr);
  waitSettle(std::make_shared<common::Signal>());
}

// One producer, one consumer and job changes at once: every share offered is
// either sent, or counted once in dropped, or still queued.
TEST_F(SubmitTest, ConcurrentPipelineAccountsForEveryShare) {
  setJob(makeJob("j0", 1, "1000", "5000"));
  setJob(makeJob("j0", 1, "900", "5000"));  // pool adjusted: no probe limit
  common::Signal done;
  constexpr int kOffers = 20000;
  std::thread producer([&] {
    for (int i = 0; i < kOffers; ++i) {
      auto w = cur.load();
      enqueueShare(share{w->job->JobID, w->job->Height, "1", 2000, i % 16 == 0});
    }
    done.Close();
  });
  uint64_t sent = 0;
  std::thread consumer([&] {
    for (;;) {
      common::Select sel;
      std::optional<share> s;
      int r = sel.OnRecv(submitCh, s);
      if (sel.OnSignal(done); sel.Wait() != r) return;
      if (prepareSend(*s)) sent++;
    }
  });
  for (int j = 1; j <= 200; ++j) {
    setJob(makeJob("j" + std::to_string(j), 1 + j / 50, j % 3 ? "1000" : "900", "5000"));
  }
  producer.join();
  consumer.join();
  uint64_t left = submitCh.size();
  EXPECT_EQ(sent + dropped.load() + left, uint64_t{kOffers});
}

}  // namespace
}  // namespace kortan
