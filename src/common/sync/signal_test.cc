#include "common/sync/signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace common {
namespace {

using namespace std::chrono_literals;

TEST(SignalTest, CloseReleasesEveryWaiterAndStaysClosed) {
  Signal s;
  EXPECT_FALSE(s.Closed());
  EXPECT_FALSE(s.WaitFor(1ms));

  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 8; ++i) {
    waiters.emplace_back([&] {
      s.Wait();
      released++;
    });
  }
  s.Close();
  s.Close();  // a second close is harmless
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released, 8);

  // Every later wait ends at once.
  EXPECT_TRUE(s.Closed());
  EXPECT_TRUE(s.WaitFor(0ms));
  s.Wait();
}

TEST(SignalTest, ConcurrentClosesAreSafe) {
  Signal s;
  std::vector<std::thread> closers;
  for (int i = 0; i < 4; ++i) closers.emplace_back([&] { s.Close(); });
  EXPECT_TRUE(s.WaitFor(10s));
  for (auto& t : closers) t.join();
}

}  // namespace
}  // namespace common
