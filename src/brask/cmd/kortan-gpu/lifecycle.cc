#include "brask/cmd/kortan-gpu/lifecycle.h"

#include <atomic>
#include <cinttypes>
#include <mutex>

#include "brask/cmd/kortan-gpu/format.h"
#include "brask/cmd/kortan-gpu/gpuloop.h"
#include "brask/cmd/kortan-gpu/runctl.h"
#include "brask/cmd/kortan-gpu/submit.h"
#include "brask/cmd/kortan-gpu/textf.h"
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

// One code point of UTF-8 text at `s[i]` and its length; an invalid or
// truncated sequence is U+FFFD of length 1.
std::pair<char32_t, size_t> decodeRune(std::string_view s, size_t i) {
  constexpr std::pair<char32_t, size_t> bad{0xFFFD, 1};
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  size_t len;
  char32_t cp, min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return bad;
  }
  if (i + len > s.size()) return bad;
  for (size_t k = 1; k < len; k++) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return bad;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return bad;
  return {cp, len};
}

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

// Whether `c` folds to the lower-case ASCII letter `want` under simple case
// folding; besides the two ASCII cases only the long s (U+017F) folds to "s".
bool foldsTo(char32_t c, char want) {
  if (c == static_cast<char32_t>(want) || c == static_cast<char32_t>(want - 'a' + 'A')) return true;
  return want == 's' && c == 0x17F;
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
