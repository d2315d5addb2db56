// The program's entry: reading the command line, the banner, the self-test,
// opening the GPU and the start-up cross-check, then one of the offline modes
// or a pool run on the one run state it makes. Also the way a start-up
// failure ends the process. Depends on every other module of the program.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "brask/cmd/kortan-gpu/exit_code.h"
#include "brask/cmd/kortan-gpu/flags.h"
#include "brask/cmd/kortan-gpu/monitor.h"
#include "brask/cmd/kortan-gpu/monitor_settings.h"
#include "brask/cmd/kortan-gpu/runstate.h"
#include "brask/cmd/kortan-gpu/timing.h"
#include "common/status.h"

namespace kortan {

// Nonces per random-source era in the start-up cross-check without -check.
inline constexpr std::int64_t gateNonces = 4;

// Writes the printf-formatted text and a newline to the output as one line,
// then ends the process at once with `code`, without any clean-up.
[[noreturn]] void fail(RunState& rs, ExitCode code, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// The batch size after the default and the cap, printing the cap line when
// the cap applies and then the -threads notice when -threads is above 0.
std::int64_t ApplyBatchBounds(RunState& rs, std::int64_t batch, std::int64_t threads);

// The user and worker names a pool run logs in with.
struct Login {
  std::string user;
  std::string worker;
};

// Splits "addr.worker" or "addr+worker" (a separator at position 0 does not
// split); a -worker given wins over the attached one. An empty worker becomes
// `HostName`, or "default" when that is empty too.
Login SplitUser(const std::string& user, const std::string& worker, const std::string& HostName);

// The machine's host name; empty when it cannot be read.
std::string HostName();

// What the program's entry takes besides the command line. The shipped
// program runs with the defaults; the test build of the program sets them
// from its test switches.
struct StartOptions {
  // The run's timeouts and periods.
  Timing timing;
  // The start-up self-test (qd::SelfTest).
  std::function<common::Status()> selfTest;
  // Where the KORTAN_* settings are read from (the environment).
  EnvLookup env = [](const char* name) -> const char* { return std::getenv(name); };
  // Where the GPU's sensors are read.
  HealthSources health;
};

// The whole program: start-up, then an offline mode or a pool run. Returns
// the exit code when the program ends normally before a pool run; a pool run
// and every failure end the process themselves.
int Run(int argc, char** argv, const StartOptions& start);
int Run(int argc, char** argv);

}  // namespace kortan
