// Every timeout and period of the program in one record, so tests can shorten
// them all at once (each run state carries its own; the test build of the
// program scales them by a factor), and the clock that the run's uptime is
// read from, which tests may replace. Depends on the standard library only.
#pragma once

#include <chrono>
#include <functional>

namespace kortan {

using Duration = std::chrono::nanoseconds;
using SteadyTime = std::chrono::steady_clock::time_point;

struct Timing {
  Duration report = std::chrono::seconds(15);          // report and status line period
  Duration keepalive = std::chrono::seconds(60);       // stratum keepalive period
  Duration readDeadline = std::chrono::seconds(300);   // one stratum line
  Duration connect = std::chrono::seconds(15);         // TCP connect limit
  Duration write = std::chrono::seconds(15);           // one stratum request
  Duration httpRequest = std::chrono::seconds(15);     // one HTTP request
  Duration reconnectStart = std::chrono::seconds(1);   // first reconnect delay
  Duration reconnectCap = std::chrono::seconds(30);    // the delay doubles while below this
  Duration settle = std::chrono::seconds(2);           // wait for an answer after a submit
  Duration poll = std::chrono::seconds(2);             // HTTP getwork poll period
  Duration workWait = std::chrono::milliseconds(200);  // mining loop pause without work
  Duration gpuRetry = std::chrono::seconds(1);         // pause after a failed GPU batch
  Duration healthPoll = std::chrono::seconds(2);       // GPU sensor readings
  Duration watchdogCheck = std::chrono::seconds(1);    // the hang watchdog's look at the device
};

// The shipped values, every one multiplied by `factor`.
Timing ScaledTiming(double factor);

// The time now on a monotonic clock.
using Clock = std::function<SteadyTime()>;

// The steady clock of the machine.
SteadyTime SteadyNow();

}  // namespace kortan
