#include "brask/cmd/kortan-gpu/timing.h"

namespace kortan {
namespace {

Duration Scale(Duration d, double factor) {
  return std::chrono::duration_cast<Duration>(
      std::chrono::duration<double, Duration::period>(static_cast<double>(d.count()) * factor));
}

}  // namespace

Timing ScaledTiming(double factor) {
  static_assert(sizeof(Timing) == 14 * sizeof(Duration), "scale every field");
  Timing t;
  for (Duration* d : {&t.report, &t.keepalive, &t.readDeadline, &t.connect, &t.write,
                      &t.httpRequest, &t.reconnectStart, &t.reconnectCap, &t.settle, &t.poll,
                      &t.workWait, &t.gpuRetry, &t.healthPoll, &t.watchdogCheck}) {
    *d = Scale(*d, factor);
  }
  return t;
}

SteadyTime SteadyNow() { return std::chrono::steady_clock::now(); }

}  // namespace kortan
