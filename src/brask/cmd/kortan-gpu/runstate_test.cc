#include "brask/cmd/kortan-gpu/runstate.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "brask/cmd/kortan-gpu/testutil.h"

namespace kortan {
namespace {

class RunStateTest : public ::testing::Test {
 protected:
  RunState rs;
};

TEST_F(RunStateTest, LogLineIsTimestampBlankTextNewline) {
  CapturedOutput out(rs);
  rs.logf("new job %s height=%d", "j1", 7);
  rs.logf("100%% plain");
  rs.WriteLine("{\"type\":\"status\"}");
  std::string text = out.text();
  EXPECT_TRUE(
      std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d new job j1 height=7
\d{4}-\d\d-\d\d \d\d:\d\d:\d\d 100% plain
\{"type":"status"\}
)"))) << text;
}

TEST_F(RunStateTest, ConcurrentLinesNeverInterleave) {
  CapturedOutput out(rs);
  std::string payload(3000, 'x');
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) rs.logf("t%d %s", t, payload.c_str());
    });
  }
  for (auto& w : writers) w.join();
  auto messages = out.messages();
  ASSERT_EQ(messages.size(), 200u);
  for (const auto& m : messages) {
    EXPECT_TRUE(m.size() == 3 + payload.size() && m.substr(3) == payload) << m.substr(0, 40);
  }
}

struct FakeConn : Conn {
  explicit FakeConn(const RunState& rs) : rs(rs) {}
  const RunState& rs;
  std::atomic<int> closes{0};
  bool sawStopFirst = false;
  void Close() override {
    // The stop flag and the signal come before the connection is cut, so a
    // reader failing on the closed connection sees that a stop caused it.
    sawStopFirst = rs.stopped() && rs.stopCh.Closed();
    closes++;
  }
};

// A fatal line ends the process with nothing after it, even while another
// task keeps printing.
TEST_F(RunStateTest, NoLineFollowsAFatalOne) {
  char path[] = "/tmp/runstate_fatal_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  unlink(path);
  EXPECT_EXIT(
      {
        rs.SetOutputFd(fd);
        for (int t = 0; t < 3; t++) {
          std::thread chatter([this] {
            for (;;) rs.WriteLine("status");
          });
          chatter.detach();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        rs.LogLineAndExit(ExitCode::kLoginRefused, "login failed: no");
      },
      ::testing::ExitedWithCode(2), "");
  std::string text;
  char buf[4096];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, buf, sizeof buf, at);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    at += n;
  }
  close(fd);
  EXPECT_TRUE(text.starts_with("status\n")) << "the other task never printed";
  EXPECT_TRUE(text.ends_with(" login failed: no\n"))
      << text.substr(text.size() - std::min<size_t>(text.size(), 200));
}

TEST_F(RunStateTest, StopWithoutConnection) {
  EXPECT_FALSE(rs.stopped());
  EXPECT_FALSE(rs.stopCh.Closed());
  rs.requestStop();
  rs.requestStop();
  EXPECT_TRUE(rs.stopped());
  EXPECT_EQ(rs.stopping.load(), 1u);
  EXPECT_TRUE(rs.stopCh.Closed());
}

TEST_F(RunStateTest, SimultaneousStopsCloseTheConnectionOnce) {
  auto conn = std::make_shared<FakeConn>(rs);
  rs.setConn(conn);
  std::vector<std::thread> stoppers;
  for (int i = 0; i < 4; ++i) stoppers.emplace_back([this] { rs.requestStop(); });
  rs.stopCh.Wait();
  for (auto& s : stoppers) s.join();
  EXPECT_EQ(conn->closes, 1);
  EXPECT_TRUE(conn->sawStopFirst);
}

TEST_F(RunStateTest, StopClosesOnlyTheLatestSessionsConnection) {
  {
    auto oldConn = std::make_shared<FakeConn>(rs);
    rs.setConn(oldConn);
    rs.ClearConn(oldConn);  // the old session ended
    rs.requestStop();
    EXPECT_EQ(oldConn->closes, 0);
  }
  {
    RunState fresh;
    auto oldConn = std::make_shared<FakeConn>(fresh);
    auto newConn = std::make_shared<FakeConn>(fresh);
    fresh.setConn(oldConn);
    fresh.setConn(newConn);    // a newer session registered meanwhile
    fresh.ClearConn(oldConn);  // the old session's end must not forget the newer one
    fresh.requestStop();
    EXPECT_EQ(oldConn->closes, 0);
    EXPECT_EQ(newConn->closes, 1);
  }
}

}  // namespace
}  // namespace kortan
