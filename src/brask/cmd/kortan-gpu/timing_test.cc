#include "brask/cmd/kortan-gpu/timing.h"

#include <gtest/gtest.h>

#include "brask/cmd/kortan-gpu/testbuild.h"

namespace kortan {
namespace {

using namespace std::chrono_literals;

TEST(TimingTest, ScaleSwitchMultipliesEveryValue) {
  Timing t = TimingForScale("0.01");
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
    Timing t = TimingForScale(text);
    EXPECT_EQ(t.report, 15s) << (text ? text : "(unset)");
    EXPECT_EQ(t.gpuRetry, 1s) << (text ? text : "(unset)");
  }
}

TEST(TestBuildTest, BreakSwitchMakesTheSelfTestFail) {
  EXPECT_FALSE(TestStartOptions(nullptr, nullptr).selfTest);  // the real self-test
  EXPECT_FALSE(TestStartOptions(nullptr, "").selfTest);       // empty counts as unset
  StartOptions broken = TestStartOptions("0.5", "1");
  ASSERT_TRUE(broken.selfTest);
  EXPECT_EQ(broken.selfTest().message(), "trov self-test failed: header hash mismatch");
  EXPECT_EQ(broken.timing.settle, 1s);
}

}  // namespace
}  // namespace kortan
