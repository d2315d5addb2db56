#include "brask/cmd/kortan-gpu/timing.h"

#include <gtest/gtest.h>

namespace kortan {
namespace {

using namespace std::chrono_literals;

TEST(TimingTest, ScaleKnobMultipliesEveryValue) {
  Timing t = timingForScale("0.01");
  EXPECT_EQ(t.report, 150ms);
  EXPECT_EQ(t.keepalive, 600ms);
  EXPECT_EQ(t.readDeadline, 3s);
  EXPECT_EQ(t.reconnectCap, 300ms);
  EXPECT_EQ(t.settle, 20ms);
  EXPECT_EQ(t.workWait, 2ms);
  EXPECT_EQ(t.gpuRetry, 10ms);
}

TEST(TimingTest, UnusableScaleKeepsShippedValues) {
  for (const char* text :
       {static_cast<const char*>(nullptr), "", "0", "-1", "abc", "0.5s", "inf", "nan", " "}) {
    Timing t = timingForScale(text);
    EXPECT_EQ(t.report, 15s) << (text ? text : "(unset)");
    EXPECT_EQ(t.gpuRetry, 1s) << (text ? text : "(unset)");
  }
}

}  // namespace
}  // namespace kortan
