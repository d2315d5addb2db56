#include "brask/cmd/kortan-gpu/job.h"

#include <gtest/gtest.h>

#include <string>

namespace kortan {
namespace {

// A header whose integers exceed 64 bits and even double range, with odd
// spacing and escapes: it must come through byte for byte.
const std::string kHeader = std::string(R"({"Difficulty": 123456789012345678901234567890123,)") +
                            R"( "CreateTimestamp" :)" + std::string(400, '9') +
                            R"(, "ExtraData":"a\u00e9\"}", "x":[1, {"y": -0.5e-3}]})";

TEST(JobTest, DecodesEveryFieldAndKeepsTheHeaderExactly) {
  std::string text =
      R"({ "job_id" : "j-7", "height": 18446744073709551615, "header" : )" + kHeader +
      R"( , "share_target":"1000", "block_target":"2000", "share_diff":42, "extra":{"a":[1,2]}})";
  auto j = DecodeJob(text);
  ASSERT_TRUE(j.ok()) << j.status().message();
  EXPECT_EQ(j->JobID, "j-7");
  EXPECT_EQ(j->Height, 18446744073709551615u);
  EXPECT_EQ(j->Header, kHeader);
  EXPECT_EQ(j->ShareTarget, "1000");
  EXPECT_EQ(j->BlockTarget, "2000");
  EXPECT_EQ(j->ShareDiff, 42u);

  // Encoding keeps the header text too, and reads back into the same job.
  auto enc = EncodeJob(*j);
  ASSERT_TRUE(enc.ok());
  auto back = DecodeJob(*enc);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->JobID, j->JobID);
  EXPECT_EQ(back->Height, j->Height);
  EXPECT_EQ(back->Header, kHeader);
  EXPECT_EQ(back->ShareTarget, j->ShareTarget);
  EXPECT_EQ(back->BlockTarget, j->BlockTarget);
  EXPECT_EQ(back->ShareDiff, j->ShareDiff);
}

TEST(JobTest, KeysIgnoreCaseAndMissingOrNullLeaveFieldsEmpty) {
  auto j = DecodeJob(
      R"({"JOB_ID":"a","Job_Id":"b","HEIGHT":5,"height":null,"Share_Target":null,"header":null})");
  ASSERT_TRUE(j.ok()) << j.status().message();
  EXPECT_EQ(j->JobID, "b");      // the later value wins
  EXPECT_EQ(j->Height, 5u);      // null leaves the earlier value
  EXPECT_EQ(j->Header, "null");  // the header reader's all-zero header
  EXPECT_EQ(j->ShareTarget, "");
  EXPECT_EQ(j->BlockTarget, "");
  EXPECT_EQ(j->ShareDiff, 0u);

  auto empty = DecodeJob("null");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->JobID, "");
}

// Keys fold as the stop command does: Unicode simple case folding, under
// which the long s is an "s" and the Kelvin sign a "k".
TEST(JobTest, KeysFoldUnicodeCase) {
  auto j = DecodeJob(
      "{\"\xC5\xBFHARE_TARGET\":\"7\",\"BLOC\xE2\x84\xAA_TARGET\":\"9\","
      "\"job?id\":\"x\",\"job_id\xC2\xA0\":\"y\"}");
  ASSERT_TRUE(j.ok()) << j.status().message();
  EXPECT_EQ(j->ShareTarget, "7");
  EXPECT_EQ(j->BlockTarget, "9");
  EXPECT_EQ(j->JobID, "");  // neither near-miss is "job_id"
}

TEST(JobTest, WrongTypesMakeTheJobUnreadable) {
  for (const char* text : {
           R"({"job_id":5})",
           R"({"height":"5"})",
           R"({"height":-1})",
           R"({"height":-0})",
           R"({"height":1.0})",
           R"({"height":1e2})",
           R"({"height":18446744073709551616})",
           R"({"header":"{}"})",
           R"({"header":[]})",
           R"({"share_target":1000})",
           R"({"block_target":true})",
           R"({"share_diff":{}})",
           R"([])",
           R"("job")",
           R"({"job_id":"a")",
           R"({"job_id":"a"} x)",
           "",
       }) {
    EXPECT_FALSE(DecodeJob(text).ok()) << text;
  }
}

TEST(JobTest, EncodeLeavesOutAnEmptyHeaderAndRefusesBadHeaders) {
  Job j;
  j.JobID = "q\"1";
  auto enc = EncodeJob(j);
  ASSERT_TRUE(enc.ok());
  // A missing header reads back empty; a null one as "null".
  EXPECT_EQ(*enc,
            R"({"job_id":"q\"1","height":0,"share_target":"","block_target":"","share_diff":0})");
  j.Header = "null";
  enc = EncodeJob(j);
  ASSERT_TRUE(enc.ok());
  EXPECT_EQ(
      *enc,
      R"({"job_id":"q\"1","height":0,"header":null,"share_target":"","block_target":"","share_diff":0})");
  j.Header = "{\"a\":";
  EXPECT_FALSE(EncodeJob(j).ok());
}

}  // namespace
}  // namespace kortan
