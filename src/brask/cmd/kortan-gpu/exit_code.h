// The program's exit codes, the one list the operator's scripts rely on. A
// non-zero code ends the process at once, without clean-up. Depends on
// nothing.
#pragma once

#include <cstdint>
#include <ostream>

namespace kortan {

enum class ExitCode : int32_t {
  kOk = 0,            // a normal end: a stop request, or an offline mode done
  kNoUser = 1,        // a pool run without -user
  kUsage = 2,         // a command-line error or a request for help
  kLoginRefused = 2,  // the stratum pool refused the login
  kSelfTest = 3,      // the proof-of-work self-test failed
  kGPU = 4,           // the GPU could not be opened, or failed 8 times in a row
  kCrossCheck = 5,    // the GPU determinants differ from the CPU ones
};

// The code as the process's exit status.
constexpr int ExitStatus(ExitCode c) { return static_cast<int>(c); }

// Test failures show the number.
inline void PrintTo(ExitCode c, std::ostream* os) { *os << "exit code " << ExitStatus(c); }

}  // namespace kortan
