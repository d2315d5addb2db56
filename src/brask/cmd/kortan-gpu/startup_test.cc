#include "brask/cmd/kortan-gpu/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brask/cmd/kortan-gpu/testutil.h"
#include "brask/cmd/kortan-gpu/version.h"

namespace kortan {
namespace {

using ::testing::ElementsAreArray;

TEST(StartupTest, AgentStringCarriesTheVersion) { EXPECT_EQ(agent, "kortan-gpu/0.1.3"); }

TEST(StartupTest, BatchBoundsAndTheThreadsNotice) {
  const struct {
    int64_t batch, threads, want;
    std::vector<std::string> lines;
  } cases[] = {
      {0, 0, 8192, {}},
      {-5, 0, 8192, {}},
      {1, -3, 1, {}},
      {262144, 0, 262144, {}},
      {300000, 0, 262144, {"batch 300000 capped at 262144"}},
      {300000,
       4,
       262144,
       {"batch 300000 capped at 262144",
        "ignoring -threads 4; one GPU uses one launcher (batch 262144)"}},
      {0, 2, 8192, {"ignoring -threads 2; one GPU uses one launcher (batch 8192)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.batch << " " << c.threads);
    RunState rs;
    CapturedOutput out(rs);
    EXPECT_EQ(ApplyBatchBounds(rs, c.batch, c.threads), c.want);
    EXPECT_THAT(out.lines(), ElementsAreArray(c.lines));
  }
}

TEST(StartupTest, UserAndWorkerSplit) {
  const struct {
    std::string user, worker, host, wantUser, wantWorker;
  } cases[] = {
      {"1S01abc.rig7", "", "h", "1S01abc", "rig7"},
      {"1S01abc+rig7", "", "h", "1S01abc", "rig7"},
      {"1S01abc.rig7", "w2", "h", "1S01abc", "w2"},
      {"1S01abc.", "", "host1", "1S01abc", "host1"},
      {"1S01abc.", "", "", "1S01abc", "default"},
      {".rig7", "", "h", ".rig7", "h"},
      {"+rig7", "", "h", "+rig7", "h"},
      {"a.b.c", "", "h", "a", "b.c"},
      {"a+b.c", "", "h", "a", "b.c"},
      {"1S01abc", "", "h", "1S01abc", "h"},
      {"1S01abc", "w", "h", "1S01abc", "w"},
  };
  for (const auto& c : cases) {
    Login l = SplitUser(c.user, c.worker, c.host);
    EXPECT_EQ(l.user, c.wantUser) << c.user;
    EXPECT_EQ(l.worker, c.wantWorker) << c.user << " " << c.worker;
  }
}

}  // namespace
}  // namespace kortan
