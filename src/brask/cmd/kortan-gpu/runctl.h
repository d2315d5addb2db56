// The program-wide primitives nearly every part of the miner calls: the
// timestamped log line and whole-line output, the stop request with its flag
// and signal, the exit code of a pool run, the pool-connection flag, and the
// registration of the live pool connection so that a stop can cut it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "brask/cmd/kortan-gpu/exit_code.h"
#include "common/sync/signal.h"

namespace kortan {

// Writes "YYYY-MM-DD HH:MM:SS " (local time), the printf-formatted text and a
// newline to the output as one line with one write. Write errors are ignored.
void logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Like logf for a text that is already complete: written with its length,
// so a NUL byte in a text from the pool (a job id, a message) does not cut
// the line short.
void logLine(std::string_view text);

// Writes `line` and a newline to the output with one write.
void writeLine(const std::string& line);

// Like logLine and writeLine, then ends the process at once with `code`,
// without clean-up. No other task's output line can follow this one.
[[noreturn]] void logLineAndExit(ExitCode code, std::string_view text);
[[noreturn]] void writeLineAndExit(ExitCode code, const std::string& line);

// Ends the process at once with `code`, without clean-up; no output line is
// written after the call begins.
[[noreturn]] void exitNow(ExitCode code);

// Sends every later output line to `fd` (standard output, 1, at start).
void setOutputFd(int fd);

// 1 once a stop has been requested; never goes back to 0.
extern std::atomic<uint32_t> stopping;
// The exit code a pool run ends with; 0 unless the mining loop gives up.
extern std::atomic<ExitCode> exitCode;
// 1 while the pool client considers itself connected.
extern std::atomic<uint32_t> connected;

// A live pool connection that a stop request may close from another task.
class Conn {
 public:
  virtual ~Conn() = default;
  // Closes the connection, ending any read or write blocked on it.
  virtual void Close() = 0;
};

// The first call sets `stopping`, closes `stopCh()` and closes the registered
// connection, in that order; every later call does nothing.
void requestStop();

// True once a stop has been requested.
bool stopped();

// Closed by the first stop request; every wait on it ends from then on.
common::Signal& stopCh();

// Registers `c` as the live connection that a stop request closes.
void setConn(std::shared_ptr<Conn> c);

// Forgets the registered connection if it is still `c` (a session's end).
void clearConn(const std::shared_ptr<Conn>& c);

// Test only: back to the state at program start (not stopping, a fresh stop
// signal, exit code 0, not connected, no connection). Output stays where
// it is.
void resetRunStateForTest();

}  // namespace kortan
