#include "brask/cmd/kortan-gpu/thermal.h"

#include <cmath>

#include "brask/cmd/kortan-gpu/textf.h"

namespace kortan {

std::optional<std::string> ThermalGate::Observe(double temperatureC) {
  // Sensors report whole degrees (NVML) or thousandths (hwmon); the lines
  // and the comparisons use whole degrees.
  const long t = std::lround(temperatureC);
  if (!paused_.load() && t >= limit_) {
    paused_.store(true);
    return Textf("GPU paused at %ldC (limit %dC)", t, limit_);
  }
  if (paused_.load() && t < resume_) {
    paused_.store(false);
    return Textf("GPU resumed at %ldC (resume below %dC)", t, resume_);
  }
  return std::nullopt;
}

}  // namespace kortan
