#include "brask/cmd/kortan-gpu/signals.h"

#include <mutex>

#include "common/platform/stop_events.h"

namespace kortan {

common::Chan<int>& SubscribeSignals() {
  static common::Chan<int> ch(1);
  static std::once_flag once;
  // Interrupt and termination arrive with their POSIX numbers (SIGINT,
  // SIGTERM) on both systems; on Windows the console's Ctrl+C and
  // Ctrl+Break, and its close, logoff and shutdown events.
  std::call_once(once, [] {
    platform::SubscribeStopEvents([](platform::StopEvent e) { ch.TrySend(static_cast<int>(e)); });
  });
  return ch;
}

}  // namespace kortan
