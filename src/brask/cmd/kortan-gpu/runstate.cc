#include "brask/cmd/kortan-gpu/runstate.h"

#include <unistd.h>

#include <cstdarg>
#include <ctime>
#include <utility>

#include "brask/cmd/kortan-gpu/textf.h"
#include "common/platform/input.h"

namespace kortan {
namespace {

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

void RunState::writeLocked(const char* p, size_t n) {
  if (outputClosed_) return;
  // One write carries the whole line; a short write (rare, and only to pipes
  // or full devices) is finished rather than dropping the rest of the line.
  platform::WriteWhole(outputFd_.load(std::memory_order_relaxed), p, n);
}

void RunState::writeAll(const char* p, size_t n) {
  std::lock_guard<std::mutex> lock(outputMu_);
  writeLocked(p, n);
}

// The output lock is never released, so no task's line can follow.
void RunState::writeLastAndExit(ExitCode code, const std::string& line) {
  outputMu_.lock();
  writeLocked(line.data(), line.size());
  _exit(exitStatus(code));
}

void RunState::logf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string line = logText(fmt, args);
  va_end(args);
  writeAll(line.data(), line.size());
}

void RunState::logLine(std::string_view text) {
  const std::string line = logText(text);
  writeAll(line.data(), line.size());
}

void RunState::logLineAndExit(ExitCode code, std::string_view text) {
  writeLastAndExit(code, logText(text));
}

void RunState::writeLineAndExit(ExitCode code, const std::string& line) {
  writeLastAndExit(code, line + "\n");
}

void RunState::exitNow(ExitCode code) { writeLastAndExit(code, ""); }

void RunState::writeLine(const std::string& line) {
  std::string whole = line + "\n";
  writeAll(whole.data(), whole.size());
}

void RunState::writeFinalLine(const std::string& line) {
  std::string whole = line + "\n";
  std::lock_guard<std::mutex> lock(outputMu_);
  writeLocked(whole.data(), whole.size());
  outputClosed_ = true;
}

void RunState::requestStop() {
  std::call_once(stopOnce, [this] {
    stopping.store(1);
    stopCh.Close();
    std::shared_ptr<Conn> c;
    {
      std::lock_guard<std::mutex> lock(connMu);
      c = conn_;
    }
    if (c) c->Close();
  });
}

void RunState::setConn(std::shared_ptr<Conn> c) {
  std::lock_guard<std::mutex> lock(connMu);
  conn_ = std::move(c);
}

void RunState::clearConn(const std::shared_ptr<Conn>& c) {
  std::lock_guard<std::mutex> lock(connMu);
  if (conn_ == c) conn_.reset();
}

}  // namespace kortan
