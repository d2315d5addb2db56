#include "brask/cmd/kortan-gpu/timing.h"

#include <cmath>
#include <cstdlib>

namespace kortan {
namespace {

Duration scale(Duration d, double factor) {
  return std::chrono::duration_cast<Duration>(
      std::chrono::duration<double, Duration::period>(static_cast<double>(d.count()) * factor));
}

Timing& inForce() {
  static Timing t = timingForScale(std::getenv("KORTAN_TEST_TIME_SCALE"));
  return t;
}

}  // namespace

Timing scaledTiming(double factor) {
  static_assert(sizeof(Timing) == 12 * sizeof(Duration), "scale every field");
  Timing t;
  for (Duration* d :
       {&t.report, &t.keepalive, &t.readDeadline, &t.connect, &t.write, &t.httpRequest,
        &t.reconnectStart, &t.reconnectCap, &t.settle, &t.poll, &t.workWait, &t.gpuRetry}) {
    *d = scale(*d, factor);
  }
  return t;
}

Timing timingForScale(const char* text) {
  if (text == nullptr || *text == '\0') return Timing{};
  char* end = nullptr;
  double factor = std::strtod(text, &end);
  if (*end != '\0' || !std::isfinite(factor) || factor <= 0) return Timing{};
  return scaledTiming(factor);
}

const Timing& timing() { return inForce(); }

void setTiming(const Timing& t) { inForce() = t; }

}  // namespace kortan
