#include "brask/cmd/kortan-gpu/lifecycle.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <thread>

#include "brask/cmd/kortan-gpu/gpuloop.h"
#include "brask/cmd/kortan-gpu/pipeline_testutil.h"
#include "brask/cmd/kortan-gpu/signals.h"

namespace kortan {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using namespace std::chrono_literals;

class LifecycleTest : public PipelineTest {
 protected:
  // The run's clock stands still unless a test moves it.
  void SetUp() override {
    rs.clock = [this] { return now; };
  }

  // Starts the pool run `ago` before now on the run's clock.
  void StartedAgo(Duration ago) {
    const SteadyTime at = now;
    now -= ago;
    MarkStarted(rs);
    now = at;
  }

  SteadyTime now = std::chrono::steady_clock::now();

  // Waits up to 5 s for a message starting with `prefix`.
  bool WaitForMessage(const std::string& prefix) {
    for (auto until = std::chrono::steady_clock::now() + 5s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(1ms)) {
      for (const std::string& m : out.messages())
        if (m.starts_with(prefix)) return true;
    }
    return false;
  }
};

TEST_F(LifecycleTest, StatusRecordHasSevenMembersInOrderCompact) {
  EXPECT_EQ(
      StatusJSON(rs),
      R"({"accepted":0,"blocks":0,"connected":false,"hashrate":0,"rejected":0,"type":"status","uptime_sec":0})");

  rs.accepted.store(3);
  rs.rejected.store(1);
  rs.blocks.store(2);
  rs.dropped.store(9);  // not part of the record
  rs.connected.store(1);
  setRate(rs, 1234.5);
  StartedAgo(3725500ms);
  emitStatus(rs);
  EXPECT_THAT(
      out.lines(),
      ElementsAre(
          R"({"accepted":3,"blocks":2,"connected":true,"hashrate":1234.5,"rejected":1,"type":"status","uptime_sec":3725})"));
}

TEST_F(LifecycleTest, HashrateIsShortestRoundTripWithoutExponentInRange) {
  const std::pair<double, std::string> cases[] = {
      {100000, "100000"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {1e-6, "0.000001"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1e-7, "1e-7"},
  };
  for (const auto& [v, want] : cases) {
    setRate(rs, v);
    std::optional<std::string> s = StatusJSON(rs);
    ASSERT_TRUE(s);
    EXPECT_NE(s->find("\"hashrate\":" + want + ","), std::string::npos) << *s;
  }
  // JSON has no number for these: nothing is written.
  for (double v : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    setRate(rs, v);
    EXPECT_FALSE(StatusJSON(rs));
    emitStatus(rs);
  }
  EXPECT_EQ(out.text(), "");
}

TEST_F(LifecycleTest, ReportDividesByExactlyFifteenAndRoundsTheUptime) {
  const struct {
    uint64_t n, last;
    std::chrono::milliseconds up;
    std::string want;
  } cases[] = {
      {1500000, 0, 15000ms,
       "hashrate 100000 H/s | batch 8192 | dev | accepted 1 rejected 2 dropped 3 blocks 4 | up "
       "15s"},
      {1500000, 1500000, 3725500ms,
       "hashrate 0 H/s | batch 8192 | dev | accepted 1 rejected 2 dropped 3 blocks 4 | up 1h2m6s"},
      {10, std::numeric_limits<uint64_t>::max() - 4, 240400ms,
       "hashrate 1 H/s | batch 8192 | dev | accepted 1 rejected 2 dropped 3 blocks 4 | up 4m0s"},
  };
  rs.accepted.store(1);
  rs.rejected.store(2);
  rs.dropped.store(3);
  rs.blocks.store(4);
  std::vector<std::string> want;
  for (const auto& c : cases) {
    StartedAgo(c.up);
    Report(rs, c.n, c.last, 8192, "dev");
    want.push_back(c.want);
  }
  EXPECT_EQ(out.messages(), want);
  // The last rate is the one the status record carries.
  EXPECT_NE(StatusJSON(rs)->find("\"hashrate\":1,"), std::string::npos);
}

TEST(StopCommandTest, StopInAnyCaseWithWhiteSpaceAround) {
  for (const char* line : {"stop\n", "STOP\r\n", " \tStOp \n", "stop", "\xC2\xA0stop\xE3\x80\x80\n",
                           "\xC5\xBFtop\n"}) {
    EXPECT_TRUE(IsStopCommand(line)) << line;
  }
  for (const char* line : {"\n", "", "stop now\n", "stp\n", "stopp\n", "s top\n", "\xC1\xB3top\n",
                           "stop\x80\n", "\xE2\x80\x8Bstop\n"}) {
    EXPECT_FALSE(IsStopCommand(line)) << line;
  }
}

class WatchInputTest : public LifecycleTest {
 protected:
  void SetUp() override {
    LifecycleTest::SetUp();
    ASSERT_EQ(pipe(fds), 0);
    watcher = std::thread([this] { WatchInput(rs, fds[0]); });
  }
  void TearDown() override {
    if (fds[1] >= 0) close(fds[1]);
    if (watcher.joinable()) watcher.join();
    close(fds[0]);
    LifecycleTest::TearDown();
  }
  void Send(const std::string& s) {
    ASSERT_EQ(write(fds[1], s.data(), s.size()), (ssize_t)s.size());
  }

  int fds[2] = {-1, -1};
  std::thread watcher;
};

TEST_F(WatchInputTest, OtherLinesAreIgnoredAndTheStopLineStops) {
  Send("hello\n\nstop now\nstpo\n" + std::string(5000, 'x') + "\n");
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(rs.stopped());
  // A stop line longer than the read buffer.
  Send(std::string(5000, ' ') + "\tStop\r\n");
  watcher.join();
  EXPECT_TRUE(rs.stopped());
  EXPECT_EQ(out.text(), "");
}

TEST_F(WatchInputTest, EndOfInputStops) {
  Send("sto");  // an unfinished line is not looked at
  close(fds[1]);
  fds[1] = -1;
  watcher.join();
  EXPECT_TRUE(rs.stopped());
}

// Standard input inherited in non-blocking mode (as a supervisor may leave
// it): no input yet is not the end of input.
TEST_F(LifecycleTest, NonBlockingInputIsWaitedFor) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK), 0);
  std::thread watcher([&] { WatchInput(rs, fds[0]); });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(rs.stopped());
  ASSERT_EQ(write(fds[1], "stop\n", 5), 5);
  watcher.join();
  EXPECT_TRUE(rs.stopped());
  close(fds[0]);
  close(fds[1]);
}

TEST_F(LifecycleTest, SupervisorReportsOnTicksAndExitsOnStop) {
  rs.hashCount.store(300);
  rs.connected.store(1);
  StartedAgo(0s);
  common::Chan<int> signals(1);
  Ticker ticker(20ms);
  ExitCode code = ExitCode::kOk;
  std::thread sup([&] { code = Supervise(rs, "dev", 64, ticker, signals); });
  ASSERT_TRUE(WaitForMessage("hashrate "));
  rs.exitCode.store(ExitCode::kGPU);
  rs.requestStop();
  sup.join();
  EXPECT_EQ(code, ExitCode::kGPU);

  std::vector<std::string> m = out.messages();
  ASSERT_GE(m.size(), 4u);
  EXPECT_THAT(m[0], MatchesRegex("hashrate 20 H/s \\| batch 64 \\| dev \\| accepted 0 rejected 0 "
                                 "dropped 0 blocks 0 \\| up 0s"));
  EXPECT_THAT(m[1], MatchesRegex(R"(\{"accepted":0,"blocks":0,"connected":true,"hashrate":20,.*)"));
  EXPECT_EQ(m[m.size() - 2], "exit: accepted=0 rejected=0 dropped=0 blocks=0");
  EXPECT_THAT(m.back(), MatchesRegex(R"(\{"accepted":0,"blocks":0,"connected":false,.*)"));
  EXPECT_EQ(rs.connected.load(), 0u);
}

TEST_F(LifecycleTest, SignalRequestsTheStopAndRepeatsAreHarmless) {
  common::Chan<int> signals(1);
  Ticker ticker(1h);
  ASSERT_TRUE(signals.TrySend(SIGINT));
  EXPECT_EQ(Supervise(rs, "dev", 64, ticker, signals), ExitCode::kOk);
  EXPECT_TRUE(rs.stopped());
  rs.requestStop();
  std::vector<std::string> m = out.messages();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0], "exit: accepted=0 rejected=0 dropped=0 blocks=0");
}

TEST_F(LifecycleTest, NothingFollowsTheFinalStatusLine) {
  // A pool client that logs in again just as the run stops.
  common::Chan<int> signals(1);
  Ticker ticker(1h);
  rs.connected.store(1);
  rs.requestStop();
  EXPECT_EQ(Supervise(rs, "dev", 64, ticker, signals), ExitCode::kOk);
  rs.connected.store(1);
  rs.logf("logged in to pool as user.worker");
  emitStatus(rs);
  std::vector<std::string> m = out.messages();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_THAT(m[1], MatchesRegex(R"(\{"accepted":0,"blocks":0,"connected":false,.*)"));
}

// Subscribing is for the rest of the process: this test binary keeps it.
TEST(SignalsTest, InterruptsAndTerminationsArriveOnTheQueueInsteadOfEndingTheProcess) {
  common::Chan<int>& ch = SubscribeSignals();
  while (ch.TryRecv()) {
  }
  ASSERT_EQ(raise(SIGTERM), 0);
  std::optional<int> got = ch.Recv();
  EXPECT_EQ(got, SIGTERM);
  // A second interrupt while one is still queued is dropped, not fatal.
  ASSERT_EQ(raise(SIGINT), 0);
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_EQ(ch.Recv(), SIGINT);
  EXPECT_EQ(&SubscribeSignals(), &ch);
}

}  // namespace
}  // namespace kortan
