#include "brask/cmd/kortan-gpu/runstate.h"

#include <cstdarg>
#include <ctime>
#include <utility>

#include "brask/cmd/kortan-gpu/textf.h"
#include "common/platform/input.h"
#include "common/platform/process.h"

namespace kortan {
namespace {

// The local date and time and a blank, as every log line begins.
std::string Stamp() {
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

std::string LogText(const char* fmt, va_list args) {
  // The stamp joins the format text, so the caller's values fill only the
  // caller's placeholders.
  std::string format = Stamp() + fmt + "\n";
  return VTextf(format.c_str(), args);
}

std::string LogText(std::string_view text) {
  std::string line = Stamp();
  line.append(text);
  line += '\n';
  return line;
}

}  // namespace

void RunState::WriteLocked(const char* p, size_t n) {
  if (outputClosed_) return;
  // One write carries the whole line; a short write (rare, and only to pipes
  // or full devices) is finished rather than dropping the rest of the line.
  platform::WriteWhole(outputFd_.load(std::memory_order_relaxed), p, n);
}

void RunState::WriteAll(const char* p, size_t n) {
  common::MutexLock lock(outputMu_);
  WriteLocked(p, n);
}

// The output lock is never released, so no task's line can follow (which
// the analysis, seeing a lock kept past the end, cannot follow).
void RunState::WriteLastAndExit(ExitCode code, const std::string& line) NO_THREAD_SAFETY_ANALYSIS {
  outputMu_.lock();
  WriteLocked(line.data(), line.size());
  platform::EndProcessNow(ExitStatus(code));
}

void RunState::logf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string line = LogText(fmt, args);
  va_end(args);
  WriteAll(line.data(), line.size());
}

void RunState::LogLine(std::string_view text) {
  const std::string line = LogText(text);
  WriteAll(line.data(), line.size());
}

void RunState::LogLineAndExit(ExitCode code, std::string_view text) {
  WriteLastAndExit(code, LogText(text));
}

void RunState::WriteLineAndExit(ExitCode code, const std::string& line) {
  WriteLastAndExit(code, line + "\n");
}

void RunState::ExitNow(ExitCode code) { WriteLastAndExit(code, ""); }

void RunState::WriteLine(const std::string& line) {
  std::string whole = line + "\n";
  WriteAll(whole.data(), whole.size());
}

void RunState::WriteFinalLine(const std::string& line) {
  std::string whole = line + "\n";
  common::MutexLock lock(outputMu_);
  WriteLocked(whole.data(), whole.size());
  outputClosed_ = true;
}

void RunState::requestStop() {
  std::call_once(stopOnce, [this] {
    stopping.store(1);
    stopCh.Close();
    std::shared_ptr<Conn> c;
    {
      common::MutexLock lock(connMu);
      c = conn_;
    }
    if (c) c->Close();
  });
}

void RunState::setConn(std::shared_ptr<Conn> c) {
  common::MutexLock lock(connMu);
  conn_ = std::move(c);
}

void RunState::ClearConn(const std::shared_ptr<Conn>& c) {
  common::MutexLock lock(connMu);
  if (conn_ == c) conn_.reset();
}

void RunState::SetPool(std::string address, bool tls) {
  common::MutexLock lock(poolMu_);
  pool_ = PoolInUse{std::move(address), tls};
}

RunState::PoolInUse RunState::Pool() {
  common::MutexLock lock(poolMu_);
  return pool_;
}

}  // namespace kortan
