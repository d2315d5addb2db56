// The hang watchdog: the mining loop marks each device call's start and
// end, and a thread of its own ends the run like a failed GPU (exit code 4,
// through the usual stop, exit summary and final status line) when a call
// has not returned within the stall time, so that a supervisor restarts a
// miner whose driver hangs. Depends on the run state.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "brask/cmd/kortan-gpu/runstate.h"
#include "brask/cmd/kortan-gpu/timing.h"

namespace kortan {

// When the device call in flight began; written by the calling task, read
// by the watchdog.
class CallWatch {
 public:
  void Begin(SteadyTime now) { since_.store(now.time_since_epoch().count() + 1); }
  void End() { since_.store(0); }
  // The start of the call in flight; nothing between calls.
  std::optional<SteadyTime> Since() const {
    const int64_t v = since_.load();
    if (v == 0) return std::nullopt;
    return SteadyTime(Duration(v - 1));
  }

 private:
  // The start's ticks plus one; 0 between calls.
  std::atomic<int64_t> since_{0};
};

// Marks a call in flight for the life of the object.
class WatchedCall {
 public:
  WatchedCall(CallWatch* w, SteadyTime now) : w_(w) {
    if (w_) w_->Begin(now);
  }
  ~WatchedCall() {
    if (w_) w_->End();
  }
  WatchedCall(const WatchedCall&) = delete;
  WatchedCall& operator=(const WatchedCall&) = delete;

 private:
  CallWatch* w_;
};

// Checks `watch` every `check` until a stop is requested; a call in flight
// for `stall` or longer logs "GPU call not returned after %ds", records exit
// code 4 and requests the stop. Runs as its own task.
void RunWatchdog(RunState& rs, const CallWatch& watch, Duration stall, Duration check);

}  // namespace kortan
