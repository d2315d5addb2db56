// The thermal pause: mining stops while the GPU is at or above its limit and
// starts again once it has cooled below the resume point, with one log line
// at each change. Depends on the standard library only.
#pragma once

#include <atomic>
#include <optional>
#include <string>

namespace kortan {

class ThermalGate {
 public:
  ThermalGate(int limitC, int resumeC) : limit_(limitC), resume_(resumeC) {}

  // Takes a temperature reading; returns the line to log when the state
  // changes: "GPU paused at 87C (limit 85C)" or "GPU resumed at 69C (resume
  // below 70C)".
  std::optional<std::string> Observe(double temperatureC);
  // True while mining is paused; read by the mining loop between batches.
  bool paused() const { return paused_.load(); }
  // The flag itself, for the mining loop.
  const std::atomic<bool>& flag() const { return paused_; }

 private:
  int limit_;
  int resume_;
  std::atomic<bool> paused_{false};
};

}  // namespace kortan
