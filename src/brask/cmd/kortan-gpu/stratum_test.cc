#include "brask/cmd/kortan-gpu/stratum.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "brask/cmd/kortan-gpu/job.h"
#include "brask/cmd/kortan-gpu/lifecycle.h"
#include "brask/cmd/kortan-gpu/pipeline_testutil.h"
#include "brask/cmd/kortan-gpu/pool_testutil.h"

namespace kortan {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A pool on loopback that the test drives line by line.
class FakePool {
 public:
  FakePool() {
    lfd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(lfd_, 8);
    getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~FakePool() {
    Drop();
    close(lfd_);
  }

  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }

  // Takes the next connection; false when none comes within 5 s.
  bool Accept() {
    pollfd p{lfd_, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return false;
    Drop();
    fd_ = accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
    buf_.clear();
    return fd_ >= 0;
  }

  // The next line from the miner without its newline; "<eof>" at its end,
  // "<timeout>" when nothing comes within 5 s.
  std::string Read() {
    for (;;) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 5000) != 1) return "<timeout>";
      char chunk[4096];
      ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return "<eof>";
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

  void Write(const std::string& line) {
    std::string data = line + "\n";
    for (size_t done = 0; done < data.size();) {
      ssize_t n = send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  // Closes the current connection.
  void Drop() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int lfd_ = -1;
  int fd_ = -1;
  int port_ = 0;
  std::string buf_;
};

std::string Request(int id, const std::string& method, const std::string& params) {
  return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","method":")" + method +
         R"(","params":)" + params + "}";
}

const std::string loginRequest = Request(1, "login", R"(["u","w","kortan-gpu/0.1.3"])");

std::string JobJSON(const std::string& id, uint64_t height, const std::string& target) {
  return *EncodeJob(MakeJob(id, height, target, "5000"));
}

std::string LoginAnswer(const std::string& job) {
  return R"({"id":1,"jsonrpc":"2.0","result":{"job":)" + job + R"(},"error":null})";
}

std::string JobPush(const std::string& job) {
  return R"({"jsonrpc":"2.0","method":"job","params":)" + job + "}";
}

class StratumTest : public PipelineTest {
 protected:
  void SetUp() override {
    Timing t;
    t.keepalive = 1h;
    t.readDeadline = 10s;
    t.connect = 2s;
    t.write = 2s;
    t.settle = 5s;  // long enough that the writer always waits for the answer
    t.reconnectStart = 10ms;
    t.reconnectCap = 30ms;
    rs.timing = t;
  }
  void TearDown() override { Stop(); }

  void Start() {
    client_ = std::thread([this] { runStratum(rs, pool.addr(), "u", "w"); });
  }
  void Stop() {
    rs.requestStop();
    if (client_.joinable()) client_.join();
  }
  // Accepts the session, checks its login request and logs it in.
  void LogIn(const std::string& answer) {
    ASSERT_TRUE(pool.Accept());
    ASSERT_EQ(pool.Read(), loginRequest);
    pool.Write(answer);
    ASSERT_TRUE(Eventually([this] { return rs.connected.load() == 1; }));
  }

  // Starts the client and logs it in with job j1 at height 10.
  void StartWithJob() {
    Start();
    LogIn(LoginAnswer(JobJSON("j1", 10, "1000")));
    ASSERT_TRUE(Eventually([this] { return rs.cur.load() != nullptr; }));
  }

  // The output lines with log lines' timestamps cut off.
  std::vector<std::string> messages() const { return out.messages(); }
  bool Logged(const std::string& text) const {
    auto m = messages();
    return std::find(m.begin(), m.end(), text) != m.end();
  }

  FakePool pool;
  std::thread client_;
};

TEST_F(StratumTest, LogsInAndTakesTheJobOfTheAnswer) {
  StartWithJob();
  EXPECT_EQ(rs.cur.load()->job->JobID, "j1");
  EXPECT_THAT(messages(), ElementsAre("logged in to " + pool.addr() + " as u.w", StatusLine(true),
                                      "new job j1 height=10 share_diff=7"));
}

TEST_F(StratumTest, PushBeforeLoginAnswerIsUsedAndNextAnswerStillLogsIn) {
  Start();
  ASSERT_TRUE(pool.Accept());
  ASSERT_EQ(pool.Read(), loginRequest);
  pool.Write(JobPush(JobJSON("early", 4, "1000")));
  // Neither of these is the login answer: the first does not decode, the
  // second is a push (its job does not read and is dropped).
  pool.Write(R"({"id":1,"result":null,"error":"refused as a string"})");
  pool.Write(R"({"method":"job","params":{"height":"high"}})");
  pool.Write(R"({"id":1,"result":true,"error":null})");  // logs in without a job
  ASSERT_TRUE(Eventually([this] { return rs.connected.load() == 1; }));
  EXPECT_EQ(rs.cur.load()->job->JobID, "early");
  EXPECT_THAT(messages(), ElementsAre("new job early height=4 share_diff=7",
                                      "logged in to " + pool.addr() + " as u.w", StatusLine(true)));
}

TEST_F(StratumTest, SubmitsAQueuedShareAndReadsEveryKindOfAnswer) {
  StartWithJob();
  ASSERT_TRUE(rs.submitCh.TrySend(share{"j1", 10, "42", 2000, false}));
  EXPECT_EQ(pool.Read(), Request(2, "submit", R"(["j1","42"])"));
  EXPECT_EQ(rs.inflightHeight.load(), 10u);
  pool.Write(R"({"id":2,"result":{"accepted":true,"block":false,"status":"OK"},"error":null})");
  ASSERT_TRUE(Eventually([this] { return rs.accepted.load() == 1; }));

  // Answers after the login are taken for the latest submit whatever their
  // id. The writer is idle now, so their tokens pile up in ackCh.
  pool.Write(R"({"id":9,"result":{"accepted":true},"error":"a string"})");  // ignored whole
  pool.Write(R"({"id":9,"result":true,"error":null})");                     // token only
  ASSERT_TRUE(Eventually([this] { return rs.ackCh.size() == 1; }));
  pool.Write(R"({"id":9,"result":{"accepted":false},"error":null})");  // token only
  ASSERT_TRUE(Eventually([this] { return rs.ackCh.size() == 2; }));
  EXPECT_EQ(rs.accepted.load(), 1u);
  EXPECT_EQ(rs.rejected.load(), 0u);

  pool.Write(R"({"id":9,"result":null,"error":{"code":-1,"message":"low determinant"}})");
  ASSERT_TRUE(Eventually([this] { return rs.rejected.load() == 1; }));
  pool.Write(R"({"id":9,"result":{"accepted":true,"block":true},"error":null})");
  ASSERT_TRUE(Eventually([this] { return rs.blocks.load() == 1; }));
  EXPECT_EQ(rs.accepted.load(), 2u);
  EXPECT_EQ(rs.closedHeight.load(), 10u);
  EXPECT_EQ(rs.ackCh.size(), 4u);
  auto m = messages();
  EXPECT_THAT(
      std::vector<std::string>(m.begin() + 3, m.end()),
      ElementsAre(StatusLine(true, 1), "share rejected: low determinant", StatusLine(true, 1, 0, 1),
                  "BLOCK accepted by pool!", StatusLine(true, 2, 1, 1)));
}

TEST_F(StratumTest, StaleShareIsNotSentAndKeepalivesShareTheIdSequence) {
  Timing t = rs.timing;
  t.keepalive = 30ms;
  rs.timing = t;
  StartWithJob();
  EXPECT_EQ(pool.Read(), Request(2, "keepalived", "[]"));
  pool.Write(R"({"id":2,"result":{"status":"KEEPALIVED"},"error":null})");
  ASSERT_TRUE(rs.submitCh.TrySend(share{"old", 9, "1", 2000, false}));  // another job: dropped
  ASSERT_TRUE(Eventually([this] { return rs.dropped.load() == 1; }));
  ASSERT_TRUE(rs.submitCh.TrySend(share{"j1", 10, "77", 2000, false}));
  int id = 3;
  for (std::string line; (line = pool.Read()) != Request(id, "submit", R"(["j1","77"])"); ++id) {
    ASSERT_EQ(line, Request(id, "keepalived", "[]"));
  }
}

TEST_F(StratumTest, SessionEndDiscardsQueuedSharesBeforeTheLostLine) {
  StartWithJob();
  ASSERT_TRUE(rs.submitCh.TrySend(share{"j1", 10, "1", 2000, false}));
  ASSERT_EQ(pool.Read(), Request(2, "submit", R"(["j1","1"])"));
  // The writer waits for the answer; this one stays queued.
  ASSERT_TRUE(rs.submitCh.TrySend(share{"j1", 10, "2", 2000, false}));
  pool.Drop();
  ASSERT_TRUE(pool.Accept());  // the next session
  EXPECT_EQ(pool.Read(), loginRequest);
  EXPECT_FALSE(rs.cur.load());
  EXPECT_EQ(rs.dropped.load(), 1u);
  auto m = messages();
  ASSERT_EQ(m.size(), 6u);
  EXPECT_EQ(m[3], "discarded 1 queued shares");
  EXPECT_EQ(m[4], StatusLine(false));
  EXPECT_EQ(m[5], "pool connection lost: EOF; reconnecting in 10ms");
}

TEST_F(StratumTest, SilentPoolAndOverlongLineEndTheSession) {
  // Long enough that writing a mebibyte on a loaded machine (and under the
  // sanitizers) does not look like silence.
  Timing t = rs.timing;
  t.readDeadline = 1500ms;
  rs.timing = t;
  Start();
  LogIn(LoginAnswer(JobJSON("j1", 10, "1000")));
  // Silence past the read deadline.
  ASSERT_TRUE(pool.Accept());
  EXPECT_EQ(pool.Read(), loginRequest);
  // A line longer than the read buffer is still read whole (and ignored as
  // its error is a string); one beyond 1 MiB ends the session.
  pool.Write(R"({"error":")" + std::string(100 << 10, 'x') + R"("})");
  pool.Write(LoginAnswer("null"));
  ASSERT_TRUE(Eventually([this] { return rs.connected.load() == 1; }));
  pool.Write(std::string((1 << 20) + 1, ' ') + "{}");
  ASSERT_TRUE(pool.Accept());

  std::vector<std::string> lost;
  for (const std::string& line : messages()) {
    if (line.starts_with("pool connection lost")) lost.push_back(line);
  }
  ASSERT_GE(lost.size(), 2u);  // the third session may time out as well
  EXPECT_THAT(lost[0], HasSubstr("i/o timeout; reconnecting in 10ms"));
  EXPECT_THAT(lost[1], HasSubstr("line longer than 1048576 bytes; reconnecting in 20ms"));
}

TEST_F(StratumTest, ConnectFailuresBackOffUpToTheCap) {
  std::string addr;
  {
    FakePool gone;
    addr = gone.addr();
  }
  client_ = std::thread([&] { runStratum(rs, addr, "u", "w"); });
  ASSERT_TRUE(Eventually([this] { return messages().size() >= 8; }));
  Stop();
  auto m = messages();
  EXPECT_EQ(m[0], StatusLine(false));
  std::string refused = "pool connection lost: dial tcp " + addr + ": connect: connection refused";
  EXPECT_EQ(m[1], refused + "; reconnecting in 10ms");
  EXPECT_EQ(m[3], refused + "; reconnecting in 20ms");
  EXPECT_EQ(m[5], refused + "; reconnecting in 40ms");
  EXPECT_EQ(m[7], refused + "; reconnecting in 40ms");
}

TEST_F(StratumTest, StopClosesTheLiveConnectionWithoutALostLine) {
  Start();
  LogIn(LoginAnswer(JobJSON("j1", 10, "1000")));
  Stop();
  EXPECT_EQ(pool.Read(), "<eof>");
  EXPECT_FALSE(rs.cur.load());
  for (const std::string& line : messages()) EXPECT_THAT(line, Not(HasSubstr("connection lost")));
}

TEST_F(StratumTest, StopEndsTheReconnectWaitAtOnce) {
  Timing t = rs.timing;
  t.reconnectStart = 1h;  // a missed stop hangs the test
  rs.timing = t;
  Start();
  ASSERT_TRUE(pool.Accept());
  ASSERT_EQ(pool.Read(), loginRequest);  // closing with it unread would reset the connection
  pool.Drop();
  ASSERT_TRUE(Eventually([this] { return messages().size() == 2; }));
  Stop();
  EXPECT_EQ(messages()[1], "pool connection lost: EOF; reconnecting in 1h0m0s");
}

TEST_F(StratumTest, RefusedLoginEndsTheProcessWithStatus2) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        rs.SetOutputFd(2);
        std::thread poolSide([this] {
          if (!pool.Accept()) return;
          pool.Read();
          pool.Write(R"({"id":1,"result":null,"error":{"code":-1,"message":"bad address"}})");
          pool.Read();
        });
        (void)stratumSession(rs, pool.addr(), "u", "w");  // ends the process first
      },
      ::testing::ExitedWithCode(2), "login failed: bad address\n$");
}

TEST(StratumDelayTest, DoublesFromOneSecondUntilPastThirtySeconds) {
  const Timing shipped;
  std::vector<std::string> got;
  Duration d = shipped.reconnectStart;
  for (int i = 0; i < 8; ++i, d = NextReconnectDelay(d, shipped.reconnectCap)) {
    got.push_back(FormatDelay(d));
  }
  EXPECT_THAT(got, ElementsAre("1s", "2s", "4s", "8s", "16s", "32s", "32s", "32s"));
  EXPECT_EQ(FormatDelay(1500ms), "1.5s");
  EXPECT_EQ(FormatDelay(2500us), "2.5ms");
}

}  // namespace
}  // namespace kortan
