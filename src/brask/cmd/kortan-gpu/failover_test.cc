#include "brask/cmd/kortan-gpu/failover.h"

#include <gtest/gtest.h>

namespace kortan {
namespace {

using namespace std::chrono_literals;

TEST(FailoverTest, MovesAfterFailuresInARowAndComesBackWhenDue) {
  const SteadyTime t0{};
  Failover f(3, 2, 600s);
  EXPECT_FALSE(f.SessionEnded(true, t0));
  EXPECT_FALSE(f.SessionEnded(false, t0));  // a session with a job breaks the row
  EXPECT_FALSE(f.SessionEnded(true, t0));
  EXPECT_EQ(f.SessionEnded(true, t0), 1u);
  EXPECT_TRUE(f.onBackup());
  EXPECT_FALSE(f.PrimaryDue(t0 + 599s));
  EXPECT_TRUE(f.PrimaryDue(t0 + 600s));
  f.PrimaryStillDown(t0 + 600s);
  EXPECT_FALSE(f.PrimaryDue(t0 + 1199s));
  EXPECT_FALSE(f.SessionEnded(true, t0));
  EXPECT_EQ(f.SessionEnded(true, t0), 2u);  // on to the next backup
  EXPECT_FALSE(f.SessionEnded(true, t0));
  EXPECT_EQ(f.SessionEnded(true, t0), 0u);  // round to the primary
  EXPECT_FALSE(f.PrimaryDue(t0 + 10000s));  // not a backup: nothing to come back from
  f.SessionEnded(true, t0);
  f.SessionEnded(true, t0);
  f.BackToPrimary();
  EXPECT_EQ(f.current(), 0u);
}

TEST(FailoverTest, OnePoolNeverMoves) {
  Failover f(1, 1, 1s);
  for (int i = 0; i < 10; i++) EXPECT_FALSE(f.SessionEnded(true, SteadyTime{}));
  EXPECT_FALSE(f.PrimaryDue(SteadyTime{} + 100s));
}

}  // namespace
}  // namespace kortan
