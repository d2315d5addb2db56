#include "brask/cmd/kortan-gpu/jobs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brask/cmd/kortan-gpu/job.h"
#include "brask/cmd/kortan-gpu/pipeline_testutil.h"
#include "brask/cmd/kortan-gpu/stratum_wire.h"
#include "brask/cmd/kortan-gpu/submit.h"
#include "brask/cmd/kortan-gpu/testutil.h"

namespace kortan {
namespace {

using ::testing::ElementsAre;

class JobsTest : public PipelineTest {};

TEST_F(JobsTest, NewJobBecomesCurrentWork) {
  uint64_t before = rs.genSeq.load();
  setJob(rs, MakeJob("j1", 10, "1000", "5000", R"({"Height": 10, "Witness": "MA=="})"));
  auto w = rs.cur.load();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->gen, before + 1);
  EXPECT_EQ(w->job->JobID, "j1");
  EXPECT_EQ(w->hdr->Height, 10u);
  EXPECT_FALSE(w->hdr->Witness.has_value() && !w->hdr->Witness->empty());
  EXPECT_EQ(w->shareTarget, 1000);
  EXPECT_EQ(w->blockTarget, 5000);
  EXPECT_FALSE(w->stale->Closed());
  EXPECT_THAT(out.messages(), ElementsAre("new job j1 height=10 share_diff=7"));
}

TEST_F(JobsTest, ExactRepeatChangesNothingEvenWithOtherHeaderOrBlockTarget) {
  setJob(rs, MakeJob("j1", 10, "1000", "5000"));
  auto w = rs.cur.load();
  ASSERT_TRUE(rs.submitCh.TrySend(share{"j1", 10, "1", 2000, false}));
  Job again = MakeJob("j1", 10, "1000", "9999", R"({"Height": 11})");
  again.ShareDiff = 99;
  setJob(rs, again);
  EXPECT_EQ(rs.cur.load(), w);
  EXPECT_FALSE(w->stale->Closed());
  EXPECT_EQ(rs.submitCh.size(), 1u);
  EXPECT_EQ(out.messages().size(), 1u);
}

TEST_F(JobsTest, NewShareTargetForSameJobSupersedesAndFlushesFirst) {
  setJob(rs, MakeJob("j1", 10, "1000", "5000"));
  auto old = rs.cur.load();
  ASSERT_TRUE(rs.submitCh.TrySend(share{"j1", 10, "1", 2000, false}));
  ASSERT_TRUE(rs.submitCh.TrySend(share{"j1", 10, "2", 9000, true}));  // block shares go too
  setJob(rs, MakeJob("j1", 10, "2000", "5000"));
  auto w = rs.cur.load();
  EXPECT_EQ(w->gen, old->gen + 1);
  EXPECT_TRUE(old->stale->Closed());
  EXPECT_FALSE(w->stale->Closed());
  EXPECT_EQ(rs.submitCh.size(), 0u);
  EXPECT_EQ(rs.dropped.load(), 2u);
  EXPECT_EQ(rs.vardiffReady.load(), 1u);
  EXPECT_THAT(out.messages(),
              ElementsAre("new job j1 height=10 share_diff=7", "discarded 2 queued shares",
                          "new job j1 height=10 share_diff=7"));
}

TEST_F(JobsTest, SessionLearnsWhenThePoolAdjustsItsTarget) {
  setJob(rs, MakeJob("a", 1, "500", "900"));
  EXPECT_EQ(rs.vardiffReady.load(), 0u);  // the first target of a session never counts
  setJob(rs, MakeJob("b", 2, "500", "900"));
  EXPECT_EQ(rs.vardiffReady.load(), 0u);
  setJob(rs, MakeJob("c", 3, "700", "900"));
  EXPECT_EQ(rs.vardiffReady.load(), 1u);
  setJob(rs, MakeJob("d", 4, "500", "900"));
  EXPECT_EQ(rs.vardiffReady.load(), 1u);

  // A new session starts fresh, but generations keep counting.
  uint64_t lastGen = rs.cur.load()->gen;
  rs.probeGen.store(lastGen);
  clearWork(rs);
  EXPECT_FALSE(rs.cur.load());
  EXPECT_EQ(rs.vardiffReady.load(), 0u);
  EXPECT_EQ(rs.probeGen.load(), 0u);
  setJob(rs, MakeJob("e", 5, "700", "900"));
  EXPECT_EQ(rs.vardiffReady.load(), 0u);
  EXPECT_GT(rs.cur.load()->gen, lastGen);
}

TEST_F(JobsTest, MalformedJobsChangeNothing) {
  setJob(rs, MakeJob("j1", 10, "1000", "5000"));
  auto w = rs.cur.load();
  ASSERT_TRUE(rs.submitCh.TrySend(share{"j1", 10, "1", 2000, false}));
  setJob(rs, MakeJob("j1", 10, "1000", "5000", R"({"Difficulty": "5"})"));  // repeats j1 exactly
  setJob(rs, MakeJob("j2", 11, "1000", "5000", "not json"));
  for (auto [shareTarget, blockTarget] : std::vector<std::pair<const char*, const char*>>{
           {"0x10", "5000"}, {"1000", ""}, {" 1000", "5000"}, {"1e3", "5000"}}) {
    setJob(rs, MakeJob("j3", 12, shareTarget, blockTarget));
  }
  EXPECT_EQ(rs.cur.load(), w);
  EXPECT_FALSE(w->stale->Closed());
  EXPECT_EQ(rs.submitCh.size(), 1u);
  EXPECT_EQ(rs.vardiffReady.load(), 0u);
  auto m = out.messages();
  ASSERT_EQ(m.size(), 7u);
  EXPECT_EQ(m[1].rfind("bad job header: ", 0), 0u) << m[1];
  EXPECT_EQ(m[2].rfind("bad job header: ", 0), 0u) << m[2];
  for (size_t i = 3; i < 7; ++i) EXPECT_EQ(m[i], "bad job targets");
}

TEST_F(JobsTest, NewJobLineCarriesTheWholeJobId) {
  const std::string id("j\0x", 3);
  setJob(rs, MakeJob(id, 10, "1000", "5000"));
  EXPECT_THAT(out.messages(), ElementsAre("new job " + id + " height=10 share_diff=7"));
}

TEST_F(JobsTest, NullHeaderIsTheAllZeroHeader) {
  auto j = DecodeJob(
      R"({"job_id":"j1","height":10,"header":null,"share_target":"1","block_target":"2"})");
  ASSERT_TRUE(j.ok()) << j.status().message();
  setJob(rs, *j);
  auto w = rs.cur.load();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->hdr->Height, 0u);
  EXPECT_THAT(out.messages(), ElementsAre("new job j1 height=10 share_diff=0"));
}

// A header key that is not UTF-8 does not cost the whole line: the job
// decodes, and the header reader's refusal is logged like any bad header.
TEST_F(JobsTest, JobWithAHeaderKeyThatIsNotUTF8IsLoggedAsABadHeader) {
  const std::string line =
      "{\"jsonrpc\":\"2.0\",\"method\":\"job\",\"params\":{\"job_id\":\"j1\",\"height\":10,"
      "\"header\":{\"Height\":10,\"\xFF\xFE\":1},\"share_target\":\"1\",\"block_target\":\"2\"}}";
  auto msg = DecodeMessage(line);
  ASSERT_TRUE(msg.ok()) << msg.status().message();
  ASSERT_TRUE(msg->params);
  auto j = DecodeJob(*msg->params);
  ASSERT_TRUE(j.ok()) << j.status().message();
  EXPECT_EQ(j->Header, "{\"Height\":10,\"\xFF\xFE\":1}");
  setJob(rs, *j);
  EXPECT_FALSE(rs.cur.load());
  auto m = out.messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].rfind("bad job header: ", 0), 0u) << m[0];
}

TEST_F(JobsTest, ClearWorkWithoutWorkStillFlushesAndResets) {
  ASSERT_TRUE(rs.submitCh.TrySend(share{"x", 1, "1", 1, true}));
  rs.vardiffReady.store(1);
  rs.probeGen.store(3);
  clearWork(rs);
  EXPECT_EQ(rs.submitCh.size(), 0u);
  EXPECT_EQ(rs.vardiffReady.load(), 0u);
  EXPECT_EQ(rs.probeGen.load(), 0u);
  clearWork(rs);  // nothing queued: no line
  EXPECT_THAT(out.messages(), ElementsAre("discarded 1 queued shares"));

  setJob(rs, MakeJob("j1", 10, "1000", "5000"));
  auto w = rs.cur.load();
  clearWork(rs);
  EXPECT_TRUE(w->stale->Closed());
  w->supersede();  // again: harmless
  EXPECT_TRUE(w->stale->Closed());
}

}  // namespace
}  // namespace kortan
