// The command line: the program's ten options with their defaults and help
// texts, and a conventional flag parser that reports problems as a result
// (complaint and usage text, exit code) for the caller to print and act on.
// Depends on the exit codes, text folding and the cross-check bound.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "brask/cmd/kortan-gpu/exit_code.h"

namespace kortan {

// The pool host used in the -pool default and in the help examples.
inline constexpr char defaultPoolHost[] = "127.0.0.1";
// Batch (-batch) when none is given, and when -batch is below 1.
inline constexpr std::int64_t defaultBatch = 8192;
// Largest batch; larger values are capped to it.
inline constexpr std::int64_t maxBatch = 262144;
// The -pool default: the default host on the stratum port.
inline constexpr char defaultPool[] = "127.0.0.1:3341";
static_assert(std::string_view(defaultPool).starts_with(defaultPoolHost));

// The option values, read once at start.
struct Options {
  std::string pool = defaultPool;
  std::string http;
  std::string user;
  std::string worker;
  std::int64_t batch = defaultBatch;
  std::int64_t device = 0;
  std::string lib;
  std::int64_t check = 0;
  std::int64_t bench = 0;
  std::int64_t threads = 0;
};

// The outcome of reading the command line.
struct FlagResult {
  Options options;
  // kOk when the program goes on; kUsage after a complaint or -h.
  ExitCode exitCode = ExitCode::kOk;
  // What to write to standard error before exiting: the complaint (if any),
  // "Usage of <program>:" and the option list.
  std::string stderrText;
  // The arguments after the options (ignored by the program).
  std::vector<std::string> rest;
};

// Reads `args` (args[0] is the program path) into Options. Options take one
// or two dashes and a value as the next argument or after "="; integers are
// decimal, 0x hex or 0-led octal, signed 64-bit. Reading stops at the first
// non-option or after "--".
FlagResult ParseFlags(const std::vector<std::string>& args);

// "Usage of <program>:" and every option sorted by name with its type, help
// text and non-zero default, each line ended by "\n".
std::string UsageText(const std::string& program);

}  // namespace kortan
