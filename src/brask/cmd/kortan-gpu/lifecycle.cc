#include "brask/cmd/kortan-gpu/lifecycle.h"

#include <atomic>
#include <cinttypes>
#include <mutex>

#include "brask/cmd/kortan-gpu/format.h"
#include "brask/cmd/kortan-gpu/gpuloop.h"
#include "brask/cmd/kortan-gpu/runctl.h"
#include "brask/cmd/kortan-gpu/submit.h"
#include "brask/cmd/kortan-gpu/textf.h"
#include "brask/cmd/kortan-gpu/textfold.h"
#include "common/platform/input.h"
#include "common/sync/select.h"

namespace kortan {
namespace {

// The report divides by the nominal period, whatever time really passed.
constexpr double reportSeconds = 15;

// Nanoseconds of the steady clock at the start of the pool run; 0 while unset.
std::atomic<int64_t> startedNs{0};

std::mutex rateMu;
double rateHs = 0;  // guarded by rateMu

// Unicode White_Space.
bool isSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

void setStarted(SteadyTime t) { startedNs.store(t.time_since_epoch().count()); }

std::optional<Duration> sinceStarted() {
  const int64_t ns = startedNs.load();
  if (ns == 0) return std::nullopt;
  return std::chrono::steady_clock::now() - SteadyTime(SteadyTime::duration(ns));
}

void setRate(double v) {
  std::lock_guard<std::mutex> lock(rateMu);
  rateHs = v;
}

std::optional<std::string> statusJSON() {
  double rate;
  {
    std::lock_guard<std::mutex> lock(rateMu);
    rate = rateHs;
  }
  int64_t uptime = 0;
  if (std::optional<Duration> up = sinceStarted()) {
    uptime = std::chrono::duration_cast<std::chrono::seconds>(*up).count();
  }
  const uint64_t acc = accepted.load(), rej = rejected.load();
  const bool conn = connected.load() == 1;
  const uint64_t blk = blocks.load();
  std::optional<std::string> hashrate = formatRate(rate);
  if (!hashrate) return std::nullopt;
  return textf("{\"accepted\":%" PRIu64 ",\"blocks\":%" PRIu64
               ",\"connected\":%s,\"hashrate\":%s,\"rejected\":%" PRIu64
               ",\"type\":\"status\",\"uptime_sec\":%" PRId64 "}",
               acc, blk, conn ? "true" : "false", hashrate->c_str(), rej, uptime);
}

void emitStatus() {
  if (std::optional<std::string> s = statusJSON()) writeLine(*s);
}

bool isStopCommand(std::string_view line) {
  std::u32string runes;
  for (size_t i = 0; i < line.size();) {
    auto [c, len] = decodeRune(line, i);
    runes.push_back(c);
    i += len;
  }
  size_t b = 0, e = runes.size();
  while (b < e && isSpace(runes[b])) b++;
  while (e > b && isSpace(runes[e - 1])) e--;
  static constexpr char word[] = "stop";
  if (e - b != sizeof word - 1) return false;
  for (size_t k = 0; k < sizeof word - 1; k++) {
    if (!foldsTo(runes[b + k], word[k])) return false;
  }
  return true;
}

void watchStdin() { watchInput(0); }

void watchInput(int fd) {
  platform::LineReader in(fd);
  std::string line;
  while (in.Next(&line)) {
    if (isStopCommand(line)) break;
  }
  // End of input stops the miner like the stop command; an unfinished last
  // line is not looked at.
  requestStop();
}

Ticker::Ticker(Duration period)
    : period_(period), next_(std::chrono::steady_clock::now() + period) {}

std::optional<SteadyTime> Ticker::next() const {
  if (stopped_) return std::nullopt;
  return next_;
}

void Ticker::advance(SteadyTime now) {
  if (period_ <= Duration::zero()) {
    next_ = now;
    return;
  }
  while (next_ <= now) next_ += period_;
}

void report(uint64_t n, uint64_t last, int64_t batch, const std::string& deviceName) {
  const double rate = static_cast<double>(n - last) / reportSeconds;
  setRate(rate);
  const std::optional<Duration> since = sinceStarted();
  const int64_t up = since ? roundSeconds(*since) : 0;
  logf("hashrate %s H/s | batch %" PRId64 " | %s | accepted %" PRIu64 " rejected %" PRIu64
       " dropped %" PRIu64 " blocks %" PRIu64 " | up %s",
       formatFixed0(rate).c_str(), batch, deviceName.c_str(), accepted.load(), rejected.load(),
       dropped.load(), blocks.load(), formatDuration(up).c_str());
}

ExitCode supervise(const std::string& deviceName, int64_t batch, Ticker& ticker,
                   common::Chan<int>& signals) {
  uint64_t last = 0;
  for (;;) {
    common::Select sel;
    std::optional<int> sig;
    const int sigCase = sel.OnRecv(signals, sig);
    const int stopCase = sel.OnSignal(stopCh());
    std::optional<SteadyTime> tick = ticker.next();
    const int got = tick ? sel.WaitUntil(*tick) : sel.Wait();
    if (got == stopCase) break;
    if (got == sigCase) {
      requestStop();
      continue;
    }
    ticker.advance(std::chrono::steady_clock::now());
    const uint64_t n = hashCount.load();
    report(n, last, batch, deviceName);
    emitStatus();
    last = n;
  }
  logf("exit: accepted=%" PRIu64 " rejected=%" PRIu64 " dropped=%" PRIu64 " blocks=%" PRIu64,
       accepted.load(), rejected.load(), dropped.load(), blocks.load());
  connected.store(0);
  emitStatus();
  return exitCode.load();
}

void exitRun(ExitCode code, Ticker& ticker, gpu::Device& dev) {
  if (code == ExitCode::kOk) {
    ticker.Stop();
    dev.Close();
  }
  // Other tasks may still be running (the mining loop, the pool client, the
  // input watcher); ending here skips the static destructors they could
  // still be using, and none of them can print after the final status line.
  exitNow(code);
}

void resetLifecycleForTest() {
  startedNs.store(0);
  setRate(0);
}

}  // namespace kortan
