#include "brask/cmd/kortan-gpu/stratum_wire.h"

#include <gtest/gtest.h>

#include <string>

namespace kortan {
namespace {

TEST(StratumWireTest, RequestsAreCompactWithKeysInOrder) {
  EXPECT_EQ(
      EncodeRequest(1, "login", {"1Sab", "rig\"1", "kortan-gpu/0.1.3"}),
      R"({"id":1,"jsonrpc":"2.0","method":"login","params":["1Sab","rig\"1","kortan-gpu/0.1.3"]})");
  EXPECT_EQ(EncodeRequest(2, "keepalived", {}),
            R"({"id":2,"jsonrpc":"2.0","method":"keepalived","params":[]})");
  EXPECT_EQ(
      EncodeRequest(18446744073709551615u, "submit", {"j1", "42"}),
      R"({"id":18446744073709551615,"jsonrpc":"2.0","method":"submit","params":["j1","42"]})");
}

TEST(StratumWireTest, IncomingLines) {
  struct Case {
    const char* line;
    bool decodes;
    const char* method = "";
    const char* errorMessage = nullptr;  // null: no error
    const char* result = nullptr;        // null: no result member
  };
  const Case cases[] = {
      {R"({"id":1,"jsonrpc":"2.0","result":{"job":null},"error":null})"
       "\r\n",
       true, "", nullptr, R"({"job":null})"},
      {R"({"ID":"x","Method":"job","PARAMS":{"a":1}})", true, "job"},
      {R"({"method":"Job"})", true, "Job"},
      {R"({"id":[1,2],"error":{"Code":-1,"MESSAGE":"low determinant"},"result":null})", true, "",
       "low determinant", "null"},
      {R"({"error":{"code":-1,"message":"x"},"error":null})", true},  // the later key wins
      {"null", true},
      {R"({"result":true,"extra":{"deep":[1,"x"]}})", true, "", nullptr, "true"},
      // An error that is not an object, or whose members have the wrong
      // types, spoils the whole line.
      {R"({"result":{"accepted":true},"error":"boom"})", false},
      {R"({"error":{"code":1.5,"message":"x"}})", false},
      {R"({"error":{"code":99999999999999999999,"message":"x"}})", false},
      {R"({"error":{"code":1,"message":7}})", false},
      {R"({"method":5})", false},
      {"this is not json", false},
      {"[1,2,3]", false},
      {"", false},
      {R"({"id":1} trailing)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto m = DecodeMessage(c.line);
    ASSERT_EQ(m.ok(), c.decodes) << m.status().message();
    if (!c.decodes) continue;
    EXPECT_EQ(m->method, c.method);
    EXPECT_EQ(m->error.has_value(), c.errorMessage != nullptr);
    if (c.errorMessage) {
      EXPECT_EQ(m->error->message, c.errorMessage);
    }
    EXPECT_EQ(m->result.has_value(), c.result != nullptr);
    if (c.result) {
      EXPECT_EQ(*m->result, c.result);
    }
  }
}

TEST(StratumWireTest, JobParamsKeepTheirExactText) {
  std::string params =
      R"({"job_id":"j","header":{"Difficulty":123456789012345678901234567890},"height":3})";
  auto m = DecodeMessage(R"({"method":"job","params":)" + params + "}");
  ASSERT_TRUE(m.ok());
  ASSERT_TRUE(m->params);
  EXPECT_EQ(*m->params, params);
}

TEST(StratumWireTest, LoginResults) {
  auto withJob = DecodeLoginResult(R"({"Job":{"job_id":"a","height":5,"header":{"x":1}}})");
  ASSERT_TRUE(withJob.ok());
  ASSERT_TRUE(withJob->job);
  EXPECT_EQ(withJob->job->JobID, "a");
  EXPECT_EQ(withJob->job->Height, 5u);
  EXPECT_EQ(withJob->job->Header, R"({"x":1})");

  for (const char* none : {R"({"job":null})", "{}", "null", R"({"status":"OK"})"}) {
    auto r = DecodeLoginResult(none);
    ASSERT_TRUE(r.ok()) << none;
    EXPECT_FALSE(r->job) << none;
  }
  for (const char* bad : {"true", R"("x")", R"({"job":{"height":"high"}})", R"({"job":7})"}) {
    EXPECT_FALSE(DecodeLoginResult(bad).ok()) << bad;
  }
}

TEST(StratumWireTest, ShareAnswers) {
  auto a = DecodeShareAnswer(R"({"ACCEPTED":true,"Block":true,"status":"OK"})");
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(a->accepted);
  EXPECT_TRUE(a->block);
  EXPECT_EQ(a->text, "OK");

  auto empty = DecodeShareAnswer(R"({"accepted":null})");
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->accepted);

  for (const char* bad : {"true", R"({"accepted":"yes"})", R"({"block":1})", R"({"status":0})"}) {
    EXPECT_FALSE(DecodeShareAnswer(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace kortan
