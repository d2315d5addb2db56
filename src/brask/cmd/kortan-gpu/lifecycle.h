// The pool run as the operator sees it: the one-line JSON status record, the
// periodic report, the stop command on standard input, the supervisor loop
// that turns signals into a stop and ticks into reports, and the exit with
// its summary and exit code. Depends on the run state and the device.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "brask/cmd/kortan-gpu/exit_code.h"
#include "brask/cmd/kortan-gpu/runstate.h"
#include "brask/cmd/kortan-gpu/timing.h"
#include "brask/gpu/device.h"
#include "common/sync/chan.h"

namespace kortan {

// Records that the pool run begins now (on the run's clock); the uptime
// counts from here.
void MarkStarted(RunState& rs);

// The time since the pool run began; nothing before it began.
std::optional<Duration> SinceStarted(RunState& rs);

// Sets the hashrate the status record carries (hashes per second).
void setRate(RunState& rs, double v);

// The status record as one compact JSON object, without a line end; nothing
// when the hashrate cannot be written in JSON.
std::optional<std::string> StatusJSON(RunState& rs);

// Writes the status record as one line; nothing when it cannot be encoded.
void emitStatus(RunState& rs);

// True when `line`, stripped of Unicode white space at both ends, is "stop"
// in any letter case (Unicode simple case folding).
bool IsStopCommand(std::string_view line);

// Reads standard input line by line and requests a stop at the stop command,
// at end of input or on a read error. Runs as its own task.
void watchStdin(RunState& rs);

// watchStdin on the file descriptor `fd`.
void WatchInput(RunState& rs, int fd);

// A repeating deadline every `period` from its creation; ticks missed while
// busy are dropped, not caught up.
class Ticker {
 public:
  explicit Ticker(Duration period);
  // The time of the next tick; nothing once stopped.
  std::optional<SteadyTime> Next() const;
  // Moves to the first tick after `now`.
  void Advance(SteadyTime now);
  // No more ticks.
  void Stop() { stopped_ = true; }

 private:
  Duration period_;
  SteadyTime next_;
  bool stopped_ = false;
};

// Logs the report line for `n` hashes counted now and `last` at the previous
// tick, with the rate over one report period of exactly 15 seconds, and
// stores that rate for the status record.
void Report(RunState& rs, uint64_t n, uint64_t last, int64_t batch, const std::string& deviceName);

// The supervisor loop: a signal from `signals` requests a stop, a tick of
// `ticker` reports and prints a status line, and a stop request ends the
// loop. Then logs the exit summary, clears the connected flag and prints the
// final status line, which no other task's line can follow. Returns the
// recorded exit code.
ExitCode Supervise(RunState& rs, const std::string& deviceName, int64_t batch, Ticker& ticker,
                   common::Chan<int>& signals);

// Ends the process with `code`: a non-zero code at once, without clean-up;
// 0 after stopping the ticker and closing the device.
[[noreturn]] void ExitRun(RunState& rs, ExitCode code, Ticker& ticker, gpu::Device& dev);

}  // namespace kortan
