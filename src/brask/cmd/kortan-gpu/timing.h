// Every timeout and period of the program in one place, so tests can shorten
// them all at once: in-process tests replace the values, and black-box tests
// of the built program set the test knob KORTAN_TEST_TIME_SCALE to a factor
// (e.g. 0.01) that multiplies every value. The shipped values apply otherwise.
#pragma once

#include <chrono>

namespace kortan {

using Duration = std::chrono::nanoseconds;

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
};

// The shipped values, every one multiplied by `factor`.
Timing scaledTiming(double factor);

// The values for a KORTAN_TEST_TIME_SCALE text (null when unset): a positive
// finite factor scales the shipped values; anything else leaves them.
Timing timingForScale(const char* text);

// The values in force. The first call reads KORTAN_TEST_TIME_SCALE once.
const Timing& timing();

// Replaces the values in force. For tests, while no task reads them.
void setTiming(const Timing& t);

}  // namespace kortan
