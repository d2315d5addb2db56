#include "brask/cmd/kortan-gpu/watchdog.h"

#include <chrono>
#include <cinttypes>

namespace kortan {

void RunWatchdog(RunState& rs, const CallWatch& watch, Duration stall, Duration check) {
  while (!rs.stopCh.WaitFor(check)) {
    const std::optional<SteadyTime> since = watch.Since();
    if (!since || rs.clock() - *since < stall) continue;
    rs.logf("GPU call not returned after %" PRId64 "s",
            static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(stall).count()));
    rs.exitCode.store(ExitCode::kGPU);
    rs.requestStop();
    return;
  }
}

}  // namespace kortan
