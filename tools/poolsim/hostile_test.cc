#include "hostile.h"

#include <gtest/gtest.h>

#include "brask/cmd/kortan-gpu/stratum_wire.h"
#include "pool.h"

namespace poolsim {
namespace {

// Whether a miner could act on `line` after its login: a job it would take,
// or an answer it would count.
bool actionable(const std::string& line) {
  auto msg = kortan::DecodeMessage(line);
  if (!msg.ok()) return false;
  if (msg->method == "job") return msg->params && kortan::DecodeJob(*msg->params).ok();
  if (msg->error) return true;
  if (!msg->result) return false;
  auto a = kortan::DecodeShareAnswer(*msg->result);
  return a.ok() && a->accepted;
}

struct HostileLines : ::testing::Test {
  HostileLines() {
    Options o;
    pool = Pool::Create(o, &stop).value();
    EXPECT_TRUE(pool->Advance().ok());
    job = pool->JobFor(pool->NewSession()).json;
  }
  Stop stop;
  std::unique_ptr<Pool> pool;
  std::string job;
};

TEST_F(HostileLines, NoneIsALineAMinerCanActOn) {
  std::string push = R"({"jsonrpc":"2.0","method":"job","params":)" + job + "}";
  ASSERT_TRUE(actionable(push));
  size_t longest = 0;
  for (uint64_t i = 0; i < 10000; i++) {
    std::string line = GarbageLine(i, push);
    ASSERT_EQ(line.find('\n'), std::string::npos) << i;
    ASSERT_FALSE(actionable(line)) << i;
    longest = std::max(longest, line.size());
  }
  EXPECT_GT(longest, 500000u);
  for (const std::string& line : WrongTypedLoginLines()) {
    EXPECT_FALSE(kortan::DecodeMessage(line).ok()) << line;
  }
  for (uint64_t n = 0; n < 4; n++) {
    std::string line = WrongTypedLoginAnswer(n, "1", job);
    auto msg = kortan::DecodeMessage(line);
    ASSERT_TRUE(msg.ok()) << line;
    EXPECT_FALSE(msg->error);
    EXPECT_FALSE(kortan::DecodeLoginResult(msg->result.value_or("")).ok()) << line;
  }
  for (const std::string& line : WrongTypedJobPushes(job)) EXPECT_FALSE(actionable(line)) << line;
  for (const std::string& line : WrongTypedAnswers("2")) EXPECT_FALSE(actionable(line)) << line;
}

}  // namespace
}  // namespace poolsim
