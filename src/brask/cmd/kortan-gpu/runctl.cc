#include "brask/cmd/kortan-gpu/runctl.h"

#include <unistd.h>

#include <cstdarg>
#include <ctime>
#include <mutex>
#include <utility>
#include <vector>

#include "brask/cmd/kortan-gpu/textf.h"
#include "common/platform/input.h"

namespace kortan {

std::atomic<uint32_t> stopping{0};
std::atomic<ExitCode> exitCode{ExitCode::kOk};
std::atomic<uint32_t> connected{0};

namespace {

std::atomic<int> outputFd{1};
// Held while a line goes out, and for good by a process that is ending, so
// that no task's line can follow the last one.
std::mutex outputMu;

// The stop signal and its once-guard live together so that a test reset can
// replace both. A replaced pair is left allocated: a task of an earlier test
// may still be waiting on its signal.
struct StopControl {
  common::Signal ch;
  std::once_flag stopOnce;
};
std::atomic<StopControl*> stopControl{new StopControl};

std::mutex connMu;
std::shared_ptr<Conn> curConn;

void writeLocked(const char* p, size_t n) {
  // One write carries the whole line; a short write (rare, and only to pipes
  // or full devices) is finished rather than dropping the rest of the line.
  platform::WriteWhole(outputFd.load(std::memory_order_relaxed), p, n);
}

void writeAll(const char* p, size_t n) {
  std::lock_guard<std::mutex> lock(outputMu);
  writeLocked(p, n);
}

// Writes the process's last line and ends it with `code`: the output lock is
// never released, so no task's line can follow.
[[noreturn]] void writeLastAndExit(ExitCode code, const std::string& line) {
  outputMu.lock();
  writeLocked(line.data(), line.size());
  _exit(exitStatus(code));
}

// The local date and time and a blank, as every log line begins.
std::string stamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S ", &local);
  return buf;
}

std::string logText(const char* fmt, va_list args) {
  // The stamp joins the format text, so the caller's values fill only the
  // caller's placeholders.
  std::string format = stamp() + fmt + "\n";
  return vtextf(format.c_str(), args);
}

std::string logText(std::string_view text) {
  std::string line = stamp();
  line.append(text);
  line += '\n';
  return line;
}

}  // namespace

void logf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string line = logText(fmt, args);
  va_end(args);
  writeAll(line.data(), line.size());
}

void logLine(std::string_view text) {
  const std::string line = logText(text);
  writeAll(line.data(), line.size());
}

void logLineAndExit(ExitCode code, std::string_view text) { writeLastAndExit(code, logText(text)); }

void writeLineAndExit(ExitCode code, const std::string& line) {
  writeLastAndExit(code, line + "\n");
}

void exitNow(ExitCode code) { writeLastAndExit(code, ""); }

void writeLine(const std::string& line) {
  std::string whole = line + "\n";
  writeAll(whole.data(), whole.size());
}

void setOutputFd(int fd) { outputFd.store(fd, std::memory_order_relaxed); }

void requestStop() {
  StopControl* sc = stopControl.load(std::memory_order_acquire);
  std::call_once(sc->stopOnce, [sc] {
    stopping.store(1);
    sc->ch.Close();
    std::shared_ptr<Conn> c;
    {
      std::lock_guard<std::mutex> lock(connMu);
      c = curConn;
    }
    if (c) c->Close();
  });
}

bool stopped() { return stopping.load() == 1; }

common::Signal& stopCh() { return stopControl.load(std::memory_order_acquire)->ch; }

void setConn(std::shared_ptr<Conn> c) {
  std::lock_guard<std::mutex> lock(connMu);
  curConn = std::move(c);
}

void clearConn(const std::shared_ptr<Conn>& c) {
  std::lock_guard<std::mutex> lock(connMu);
  if (curConn == c) curConn.reset();
}

void resetRunStateForTest() {
  // Replaced pairs are kept, never freed, where the leak checker sees them.
  static auto* retired = new std::vector<StopControl*>;
  retired->push_back(stopControl.exchange(new StopControl, std::memory_order_acq_rel));
  stopping.store(0);
  exitCode.store(ExitCode::kOk);
  connected.store(0);
  setConn(nullptr);
}

}  // namespace kortan
