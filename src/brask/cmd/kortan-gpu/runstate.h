// The run state: everything a run of the miner shares between its tasks, in
// one object that start-up makes and hands to the mining loop, the pool
// client, the supervisor and the offline modes (tests make a fresh one for
// each case). It holds the current work slot with its generation and vardiff
// state, the share queue with its counters and heights, the hash count, the
// status record's clock and rate, the stop control with the exit code and the
// connection registry, the timing, and the output that every line goes
// through. The members keep the names the design gives them; the operations
// on them live in the modules above (jobs, submit, lifecycle), and this one
// provides only the output and the stop control.
//
// Depends on the work and share records, the connection interface, the
// timing, the exit codes and the sync kit.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "brask/cmd/kortan-gpu/conn.h"
#include "brask/cmd/kortan-gpu/exit_code.h"
#include "brask/cmd/kortan-gpu/share.h"
#include "brask/cmd/kortan-gpu/timing.h"
#include "brask/cmd/kortan-gpu/work.h"
#include "common/sync/atomic_shared.h"
#include "common/sync/chan.h"
#include "common/sync/mutex.h"
#include "common/sync/signal.h"

namespace kortan {

class RunState {
 public:
  // A run that has not started: no work, an empty queue, counters at 0, not
  // stopping, output to standard output.
  explicit RunState(Timing timing = Timing{}, Clock clock = SteadyNow)
      : timing(timing), clock(std::move(clock)) {}
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  // Timeouts and periods; set before any task of the run starts.
  Timing timing;
  // The time now, for the uptime; set before any task of the run starts.
  Clock clock;

  // --- The current work (operations: jobs.h) ---
  // Empty before the first job and after a session's end. Readers take a
  // snapshot with one load and may keep it after it is replaced.
  common::AtomicShared<const work> cur;
  // The last generation number handed out; the first work is 1.
  std::atomic<uint64_t> genSeq{0};
  // 1 once the pool sent, in this session, a share target other than its first.
  std::atomic<uint32_t> vardiffReady{0};
  // The generation whose one probe share has been queued while vardiffReady
  // is 0; 0 for none.
  std::atomic<uint64_t> probeGen{0};
  // Guards sessionTarget.
  common::Mutex targetMu;
  // The session's latest share target text; empty before its first job.
  std::string sessionTarget GUARDED_BY(targetMu);

  // --- The share queue (operations: submit.h) ---
  // Shares waiting for the pool client; never closed. Producers go through
  // enqueueShare; the one consuming task takes shares out directly.
  common::Chan<share> submitCh{submitQueue};
  // Serialises everything that puts shares into submitCh or flushes it, so
  // that a length test and the put that follows are one step. It guards no
  // member: the channel's own lock guards its contents.
  common::Mutex submitMu;
  // One token per pool answer after login (stratum), at most ackTokens waiting.
  common::Chan<AnswerToken> ackCh{ackTokens};
  // The highest height at which the pool accepted a block from us; 0 for
  // none. Only ever raised.
  std::atomic<uint64_t> closedHeight{0};
  // The height of the share most recently handed to the pool.
  std::atomic<uint64_t> inflightHeight{0};
  // Run-wide share counters; never reset.
  std::atomic<uint64_t> accepted{0};
  std::atomic<uint64_t> rejected{0};
  std::atomic<uint64_t> dropped{0};
  std::atomic<uint64_t> blocks{0};

  // --- The mining loop and the status record (operations: lifecycle.h) ---
  // Header hashes whose determinant came back from the GPU; never reset.
  std::atomic<uint64_t> hashCount{0};
  // Guards started and rate.
  common::Mutex rateMu;
  // When the pool run began; the uptime counts from here.
  std::optional<SteadyTime> started GUARDED_BY(rateMu);
  // The hashrate the status record carries (hashes per second).
  double rate GUARDED_BY(rateMu) = 0;

  // --- The stop control ---
  // 1 once a stop has been requested; never goes back to 0.
  std::atomic<uint32_t> stopping{0};
  // The exit code a pool run ends with; kOk unless the mining loop gives up.
  std::atomic<ExitCode> exitCode{ExitCode::kOk};
  // 1 while the pool client considers itself connected.
  std::atomic<uint32_t> connected{0};
  // Closed by the first stop request; every wait on it ends from then on.
  common::Signal stopCh;

  // The first call sets `stopping`, closes `stopCh` and closes the registered
  // connection, in that order; every later call does nothing.
  void requestStop();
  // True once a stop has been requested.
  bool stopped() const { return stopping.load() == 1; }
  // Registers `c` as the live connection that a stop request closes.
  void setConn(std::shared_ptr<Conn> c);
  // Forgets the registered connection if it is still `c` (a session's end).
  void ClearConn(const std::shared_ptr<Conn>& c);

  // --- The pool in use, as the local API shows it ---
  // Records the pool the client is on: its address ("host:port" or the
  // getwork base) and whether the connection runs over TLS. Set at start and
  // by a pool client that changes pools or connects over TLS.
  void SetPool(std::string address, bool tls);
  struct PoolInUse {
    std::string address;
    bool tls = false;
  };
  PoolInUse Pool();

  // --- The output ---
  // Writes "YYYY-MM-DD HH:MM:SS " (local time), the printf-formatted text and
  // a newline to the output as one line with one write. Write errors are
  // ignored.
  void logf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // Like logf for a text that is already complete: written with its length,
  // so a NUL byte in a text from the pool (a job id, a message) does not cut
  // the line short.
  void LogLine(std::string_view text);
  // Writes `line` and a newline to the output with one write.
  void WriteLine(const std::string& line);
  // Like WriteLine, as the output's last line: every later line, from any
  // task, is dropped. The first call wins; later calls write nothing.
  void WriteFinalLine(const std::string& line);
  // Like LogLine and WriteLine, then ends the process at once with `code`,
  // without clean-up. No other task's output line can follow this one.
  [[noreturn]] void LogLineAndExit(ExitCode code, std::string_view text);
  [[noreturn]] void WriteLineAndExit(ExitCode code, const std::string& line);
  // Ends the process at once with `code`, without clean-up; no output line is
  // written after the call begins.
  [[noreturn]] void ExitNow(ExitCode code);
  // Sends every later output line to `fd` (standard output, 1, at start).
  void SetOutputFd(int fd) { outputFd_.store(fd, std::memory_order_relaxed); }

 private:
  void WriteAll(const char* p, size_t n) EXCLUDES(outputMu_);
  void WriteLocked(const char* p, size_t n) REQUIRES(outputMu_);
  [[noreturn]] void WriteLastAndExit(ExitCode code, const std::string& line);

  common::Mutex poolMu_;
  PoolInUse pool_ GUARDED_BY(poolMu_);
  std::once_flag stopOnce;
  common::Mutex connMu;
  std::shared_ptr<Conn> conn_ GUARDED_BY(connMu);
  std::atomic<int> outputFd_{1};
  // Held while a line goes out, and for good by a process that is ending, so
  // that no task's line can follow the last one.
  common::Mutex outputMu_;
  // Set by WriteFinalLine; later lines are dropped.
  bool outputClosed_ GUARDED_BY(outputMu_) = false;
};

}  // namespace kortan
