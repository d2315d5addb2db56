#include "brask/cmd/kortan-gpu/getwork.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "brask/cmd/kortan-gpu/getwork_http.h"
#include "brask/cmd/kortan-gpu/lifecycle.h"
#include "brask/cmd/kortan-gpu/pipeline_testutil.h"
#include "brask/cmd/kortan-gpu/pool_testutil.h"

namespace kortan {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(GetworkWireTest, AddressesDropTrailingSlashesAndEscapeTheUser) {
  EXPECT_EQ(PollURL("http://h:1", "1S0aF9"), "http://h:1/work?login=1S0aF9");
  EXPECT_EQ(PollURL("http://h:1///", "a b&c#d/\xc3\xa9-._~"),
            "http://h:1/work?login=a%20b%26c%23d%2F%C3%A9-._~");
  EXPECT_EQ(SubmitURL("http://h:1/"), "http://h:1/submit");
  EXPECT_EQ(SubmitURL("http://h:1/pool//"), "http://h:1/pool/submit");
}

TEST(GetworkWireTest, SubmitBodyHasFourStringsInOrder) {
  EXPECT_EQ(SubmitBody(share{"j\"1", 5, "18446744073709551615", 1, false}, "1Sab", "rig"),
            R"({"job_id":"j\"1","login":"1Sab","nonce":"18446744073709551615","worker":"rig"})");
}

TEST(GetworkWireTest, PollAnswerIsTheFirstJSONValueReadAsAJob) {
  auto j = ReadPollJob(
      R"( {"JOB_ID":"a","height":3,"header":{"D":123456789012345678901234567890}} trailing {)");
  ASSERT_TRUE(j);
  EXPECT_EQ(j->JobID, "a");
  EXPECT_EQ(j->Height, 3u);
  EXPECT_EQ(j->Header, R"({"D":123456789012345678901234567890})");
  for (const char* bad : {"", "not json", R"({"height":"x"})", "[1]", R"({"job_id":"a")"}) {
    EXPECT_FALSE(ReadPollJob(bad)) << bad;
  }
}

TEST(GetworkWireTest, SubmitAnswers) {
  struct Case {
    const char* body;
    bool accepted, block;
    const char* error;
  };
  const Case cases[] = {
      {R"({"accepted":true,"block":false})", true, false, ""},
      {R"({"Accepted":true,"BLOCK":true} and more)", true, true, ""},
      {R"({"accepted":false,"error":"low determinant"})", false, false, "low determinant"},
      {R"({"error":"stale job"})", false, false, "stale job"},
      {"<html>busy</html>", false, false, ""},
      {R"({"accepted":"yes","error":"x"})", false, false, ""},
      {"", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ShareAnswer a = ReadSubmitAnswer(c.body);
    EXPECT_EQ(a.accepted, c.accepted);
    EXPECT_EQ(a.block, c.block);
    EXPECT_EQ(a.text, c.error);
  }
}

// A getwork pool on loopback whose answers the test sets.
class FakeHTTPPool {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    bool holdOpen = false;  // send the body, then keep the response open
  };

  FakeHTTPPool() {
    srv_.Get("/work", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      polls_.push_back(req.target);
      Serve(poll_, res);
    });
    srv_.Post("/submit", [this](const httplib::Request& req, httplib::Response& res) {
      Answer a;
      {
        std::lock_guard<std::mutex> lock(mu_);
        submits_.push_back(req.get_header_value("Content-Type") + " " + req.body);
        a = submit_;
      }
      std::this_thread::sleep_for(submitDelay_);
      Serve(a, res);
    });
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
  }
  ~FakeHTTPPool() { Shutdown(); }

  void Shutdown() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    held_.notify_all();
    srv_.stop();
    if (thread_.joinable()) thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "//"; }
  void SetPoll(Answer a) {
    std::lock_guard<std::mutex> lock(mu_);
    poll_ = std::move(a);
  }
  void SetSubmit(Answer a, std::chrono::milliseconds delay = 0ms) {
    std::lock_guard<std::mutex> lock(mu_);
    submit_ = std::move(a);
    submitDelay_ = delay;
  }
  std::vector<std::string> polls() {
    std::lock_guard<std::mutex> lock(mu_);
    return polls_;
  }
  std::vector<std::string> submits() {
    std::lock_guard<std::mutex> lock(mu_);
    return submits_;
  }

 private:
  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  Answer poll_{404, "no job"};
  Answer submit_;
  std::chrono::milliseconds submitDelay_{0};
  std::vector<std::string> polls_, submits_;
  std::condition_variable held_;
  bool stopping_ = false;

  // A held answer is chunked: its body, then no last chunk until shutdown.
  void Serve(const Answer& a, httplib::Response& res) {
    res.status = a.status;
    if (!a.holdOpen) {
      res.set_content(a.body, "application/json");
      return;
    }
    res.set_chunked_content_provider("application/json",
                                     [this, body = a.body](size_t offset, httplib::DataSink& sink) {
                                       if (offset == 0) return sink.write(body.data(), body.size());
                                       std::unique_lock<std::mutex> lock(mu_);
                                       held_.wait_for(lock, 5s, [this] { return stopping_; });
                                       return false;  // drop the connection without ending the body
                                     });
  }
};

class GetworkTest : public PipelineTest {
 protected:
  void SetUp() override {
    Timing t;
    t.poll = 10ms;
    t.httpRequest = 2s;
    rs.timing = t;
  }
  void TearDown() override { Stop(); }
  void Start(const std::string& user = "u x") {
    client_ = std::thread([this, user] { runHTTP(rs, pool.base(), user, "w"); });
  }
  void Stop() {
    rs.requestStop();
    if (client_.joinable()) client_.join();
  }
  // Serves job j1 at height 10 and waits until the client has it.
  void ServeJob() {
    pool.SetPoll({200, *EncodeJob(MakeJob("j1", 10, "1000", "5000"))});
    ASSERT_TRUE(Eventually([this] { return rs.connected.load() == 1; }));
  }

  FakeHTTPPool pool;
  std::thread client_;
};

TEST_F(GetworkTest, PollsUntilAJobComesThenConnectsOnce) {
  Start();
  ASSERT_TRUE(Eventually([this] { return pool.polls().size() >= 3; }));
  EXPECT_EQ(pool.polls()[0], "/work?login=u%20x");
  EXPECT_EQ(rs.connected.load(), 0u);  // a 404 changes nothing and prints nothing
  EXPECT_TRUE(out.lines().empty());

  ServeJob();
  size_t seen = pool.polls().size();
  ASSERT_TRUE(Eventually([&] { return pool.polls().size() >= seen + 3; }));
  // The same job comes back with every poll and is ignored.
  EXPECT_THAT(out.messages(), ElementsAre("new job j1 height=10 share_diff=7", StatusLine(true)));
}

TEST_F(GetworkTest, PostsEachShareAndCountsTheAnswers) {
  Start("1Sab");
  ServeJob();
  auto submitOne = [&](FakeHTTPPool::Answer a, const std::string& nonce) {
    pool.SetSubmit(std::move(a));
    size_t before = pool.submits().size();
    ASSERT_TRUE(rs.submitCh.TrySend(share{"j1", 10, nonce, 2000, false}));
    ASSERT_TRUE(Eventually([&] { return pool.submits().size() == before + 1; }));
  };
  submitOne({500, R"({"accepted":true})"}, "1");  // any status counts
  ASSERT_TRUE(Eventually([this] { return rs.accepted.load() == 1; }));
  submitOne({200, R"({"accepted":false,"error":"low determinant"})"}, "2");
  ASSERT_TRUE(Eventually([this] { return rs.rejected.load() == 1; }));
  submitOne({502, "bad gateway"}, "3");
  ASSERT_TRUE(Eventually([this] { return rs.rejected.load() == 2; }));
  submitOne({200, R"({"accepted":true,"block":true})"}, "4");
  ASSERT_TRUE(Eventually([this] { return rs.blocks.load() == 1; }));
  EXPECT_EQ(rs.closedHeight.load(), 10u);
  EXPECT_EQ(rs.accepted.load(), 2u);

  ASSERT_TRUE(Eventually([&] { return out.lines().size() == 8; }));
  EXPECT_EQ(pool.submits()[0],
            R"(application/json {"job_id":"j1","login":"1Sab","nonce":"1","worker":"w"})");
  auto m = out.messages();
  EXPECT_THAT(
      std::vector<std::string>(m.begin() + 2, m.end()),
      ElementsAre(StatusLine(true, 1), "share rejected: low determinant", StatusLine(true, 1, 0, 1),
                  "share rejected: ", StatusLine(true, 1, 0, 2), StatusLine(true, 2, 1, 2)));
}

TEST_F(GetworkTest, ALongBodyIsReadOnlyUpToItsFirstValue) {
  // A whole job or answer followed by more than the body cap: only the
  // first value is looked at, so the rest is not read and fails nothing.
  std::string tail(4 << 20, 'x');
  Start();
  pool.SetPoll({200, *EncodeJob(MakeJob("j1", 10, "1000", "5000")) + tail});
  ASSERT_TRUE(Eventually([this] { return rs.connected.load() == 1; }));
  pool.SetSubmit({200, R"({"accepted":true})" + tail});
  ASSERT_TRUE(rs.submitCh.TrySend(share{"j1", 10, "1", 2000, false}));
  ASSERT_TRUE(Eventually([this] { return rs.accepted.load() == 1; }));
  EXPECT_THAT(out.messages(), ElementsAre("new job j1 height=10 share_diff=7", StatusLine(true),
                                          StatusLine(true, 1)));
}

TEST_F(GetworkTest, TransportFailuresAreLoggedAndNotCounted) {
  // The submit's answer comes long after the request's limit; the polls are
  // answered at once, so only the submit fails, however loaded the machine.
  Timing t = rs.timing;
  t.httpRequest = 400ms;
  rs.timing = t;
  Start();
  ServeJob();
  pool.SetSubmit({200, R"({"accepted":true})"}, 2s);
  ASSERT_TRUE(rs.submitCh.TrySend(share{"j1", 10, "1", 2000, false}));
  auto submitFailed = [&] {
    for (const std::string& line : out.messages()) {
      if (line.find("submit: Post \"http://127.0.0.1:") != std::string::npos) return line;
    }
    return std::string();
  };
  ASSERT_TRUE(Eventually([&] { return !submitFailed().empty(); }));
  EXPECT_THAT(submitFailed(), HasSubstr("/submit\": "));
  EXPECT_EQ(rs.accepted.load() + rs.rejected.load(), 0u);

  // A pool that is gone: a failure line per poll, one status line.
  const size_t before = out.messages().size();
  pool.Shutdown();
  auto sinceShutdown = [&] {
    auto m = out.messages();
    return std::vector<std::string>(m.begin() + static_cast<std::ptrdiff_t>(before), m.end());
  };
  auto pollFailures = [&] {
    auto m = sinceShutdown();
    return std::count_if(m.begin(), m.end(), [](const std::string& line) {
      return line.find("getwork: Get \"http://127.0.0.1:") != std::string::npos;
    });
  };
  ASSERT_TRUE(Eventually([&] { return pollFailures() >= 2; }));
  auto m = sinceShutdown();
  EXPECT_EQ(std::count(m.begin(), m.end(), StatusLine(false)), 1);
  EXPECT_THAT(m.back(), HasSubstr("getwork: Get "));
}

TEST_F(GetworkTest, BodiesPastTheCapAreCutNotFailed) {
  // Reading stops at 1 MiB and the answer is what was read: a long 404 or a
  // long page that holds no job is ignored like a short one, and the pool
  // stays connected.
  Start();
  ServeJob();
  const size_t lines = out.messages().size();
  for (FakeHTTPPool::Answer a : {FakeHTTPPool::Answer{404, std::string(3 << 20, 'x')},
                                 FakeHTTPPool::Answer{200, std::string((1 << 20) + 1, ' ')}}) {
    const size_t seen = pool.polls().size();
    pool.SetPoll(a);
    ASSERT_TRUE(Eventually([&] { return pool.polls().size() >= seen + 3; }));
    EXPECT_EQ(rs.connected.load(), 1u);
  }
  EXPECT_EQ(out.messages().size(), lines) << out.messages().back();
}

TEST_F(GetworkTest, AnAnswerIsCompleteAtItsFirstValueEvenWhileTheBodyStaysOpen) {
  // The pool sends a whole answer, then holds the body open far past the
  // request's time limit: the answer counts at once.
  rs.timing.httpRequest = 1s;
  Start();
  pool.SetPoll({200, *EncodeJob(MakeJob("j1", 10, "1000", "5000")), /*holdOpen=*/true});
  ASSERT_TRUE(Eventually([this] { return rs.connected.load() == 1; }));
  pool.SetSubmit({200, R"({"accepted":true} )", /*holdOpen=*/true});
  ASSERT_TRUE(rs.submitCh.TrySend(share{"j1", 10, "1", 2000, false}));
  ASSERT_TRUE(Eventually([this] { return rs.accepted.load() == 1; }));
  for (const std::string& m : out.messages())
    EXPECT_THAT(m, ::testing::Not(HasSubstr("timed out")));
}

}  // namespace
}  // namespace kortan
