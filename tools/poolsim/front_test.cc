#include "front.h"

#include <gtest/gtest.h>

namespace poolsim {
namespace {

TEST(DownWindows, ReadsSecondsPairsAndRefusesTheRest) {
  auto w = ParseDownWindows("0-6,20.5-30");
  ASSERT_TRUE(w.ok()) << w.status().message();
  EXPECT_EQ(*w, (DownWindows{{0, 6}, {20.5, 30}}));
  EXPECT_TRUE(ParseDownWindows("")->empty());
  for (const char* bad : {"5", "6-2", "-3", "1-", "a-b", "1-2,", "1-2-3"}) {
    EXPECT_FALSE(ParseDownWindows(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace poolsim
