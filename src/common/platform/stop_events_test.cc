#include "common/platform/stop_events.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

std::mutex mu;
std::condition_variable arrived;
std::vector<StopEvent> events;

void subscribe() {
  SubscribeStopEvents([](StopEvent e) {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back(e);
    arrived.notify_all();
  });
}

// The events delivered so far once `n` have arrived (or after 5 s).
std::vector<StopEvent> waitFor(size_t n) {
  std::unique_lock<std::mutex> lock(mu);
  arrived.wait_for(lock, 5s, [n] { return events.size() >= n; });
  std::vector<StopEvent> got;
  got.swap(events);
  return got;
}

#ifdef _WIN32
TEST(StopEventsTest, ConsoleControlEventsMapToInterruptAndTermination) {
  const struct {
    DWORD ctrl;
    std::optional<StopEvent> want;
    bool endsProcess;
  } cases[] = {
      {CTRL_C_EVENT, StopEvent::kInterrupt, false},
      {CTRL_BREAK_EVENT, StopEvent::kInterrupt, false},
      {CTRL_CLOSE_EVENT, StopEvent::kTerminate, true},
      {CTRL_LOGOFF_EVENT, StopEvent::kTerminate, true},
      {CTRL_SHUTDOWN_EVENT, StopEvent::kTerminate, true},
      {42, std::nullopt, false},
  };
  subscribe();
  for (const auto& c : cases) {
    EXPECT_EQ(StopEventForConsoleControl(c.ctrl), c.want) << c.ctrl;
    EXPECT_EQ(ConsoleControlEndsProcess(c.ctrl), c.endsProcess) << c.ctrl;
    EXPECT_EQ(DeliverConsoleControl(c.ctrl), c.want.has_value()) << c.ctrl;
    if (c.want) {
      EXPECT_EQ(waitFor(1), std::vector<StopEvent>{*c.want}) << c.ctrl;
    }
  }
}
#else
TEST(StopEventsTest, SignalsArriveAsEventsAndNoLongerEndTheProcess) {
  subscribe();
  raise(SIGINT);
  EXPECT_EQ(waitFor(1), std::vector<StopEvent>{StopEvent::kInterrupt});
  raise(SIGTERM);
  EXPECT_EQ(waitFor(1), std::vector<StopEvent>{StopEvent::kTerminate});
}
#endif

}  // namespace
}  // namespace platform
