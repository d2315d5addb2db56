#include "brask/cmd/kortan-gpu/lifecycle.h"

#include <atomic>
#include <cinttypes>
#include <mutex>

#include "brask/cmd/kortan-gpu/format.h"
#include "brask/cmd/kortan-gpu/textf.h"
#include "brask/cmd/kortan-gpu/textfold.h"
#include "common/platform/input.h"
#include "common/sync/select.h"

namespace kortan {
namespace {

// The report divides by the nominal period, whatever time really passed.
constexpr double reportSeconds = 15;

// Unicode White_Space.
bool IsUnicodeSpace(char32_t c) {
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

void MarkStarted(RunState& rs) {
  const SteadyTime now = rs.clock();
  common::MutexLock lock(rs.rateMu);
  rs.started = now;
}

std::optional<Duration> SinceStarted(RunState& rs) {
  std::optional<SteadyTime> started;
  {
    common::MutexLock lock(rs.rateMu);
    started = rs.started;
  }
  if (!started) return std::nullopt;
  return rs.clock() - *started;
}

void setRate(RunState& rs, double v) {
  common::MutexLock lock(rs.rateMu);
  rs.rate = v;
}

namespace {

std::optional<std::string> StatusWith(RunState& rs, bool conn) {
  double rate;
  {
    common::MutexLock lock(rs.rateMu);
    rate = rs.rate;
  }
  int64_t uptime = 0;
  if (std::optional<Duration> up = SinceStarted(rs)) {
    uptime = std::chrono::duration_cast<std::chrono::seconds>(*up).count();
  }
  const uint64_t acc = rs.accepted.load(), rej = rs.rejected.load();
  const uint64_t blk = rs.blocks.load();
  std::optional<std::string> hashrate = FormatRate(rate);
  if (!hashrate) return std::nullopt;
  return Textf("{\"accepted\":%" PRIu64 ",\"blocks\":%" PRIu64
               ",\"connected\":%s,\"hashrate\":%s,\"rejected\":%" PRIu64
               ",\"type\":\"status\",\"uptime_sec\":%" PRId64 "}",
               acc, blk, conn ? "true" : "false", hashrate->c_str(), rej, uptime);
}

}  // namespace

std::optional<std::string> StatusJSON(RunState& rs) {
  return StatusWith(rs, rs.connected.load() == 1);
}

void emitStatus(RunState& rs) {
  if (std::optional<std::string> s = StatusJSON(rs)) rs.WriteLine(*s);
}

bool IsStopCommand(std::string_view line) {
  std::u32string runes;
  for (size_t i = 0; i < line.size();) {
    auto [c, len] = DecodeRune(line, i);
    runes.push_back(c);
    i += len;
  }
  size_t b = 0, e = runes.size();
  while (b < e && IsUnicodeSpace(runes[b])) b++;
  while (e > b && IsUnicodeSpace(runes[e - 1])) e--;
  static constexpr char word[] = "stop";
  if (e - b != sizeof word - 1) return false;
  for (size_t k = 0; k < sizeof word - 1; k++) {
    if (!FoldsTo(runes[b + k], word[k])) return false;
  }
  return true;
}

void watchStdin(RunState& rs) { WatchInput(rs, 0); }

void WatchInput(RunState& rs, int fd) {
  platform::LineReader in(fd);
  std::string line;
  while (in.Next(&line)) {
    if (IsStopCommand(line)) break;
  }
  // End of input stops the miner like the stop command; an unfinished last
  // line is not looked at.
  rs.requestStop();
}

Ticker::Ticker(Duration period)
    : period_(period), next_(std::chrono::steady_clock::now() + period) {}

std::optional<SteadyTime> Ticker::Next() const {
  if (stopped_) return std::nullopt;
  return next_;
}

void Ticker::Advance(SteadyTime now) {
  if (period_ <= Duration::zero()) {
    next_ = now;
    return;
  }
  while (next_ <= now) next_ += period_;
}

void Report(RunState& rs, uint64_t n, uint64_t last, int64_t batch, const std::string& deviceName) {
  const double rate = static_cast<double>(n - last) / reportSeconds;
  setRate(rs, rate);
  const std::optional<Duration> since = SinceStarted(rs);
  const int64_t up = since ? RoundSeconds(*since) : 0;
  rs.logf("hashrate %s H/s | batch %" PRId64 " | %s | accepted %" PRIu64 " rejected %" PRIu64
          " dropped %" PRIu64 " blocks %" PRIu64 " | up %s",
          FormatFixed0(rate).c_str(), batch, deviceName.c_str(), rs.accepted.load(),
          rs.rejected.load(), rs.dropped.load(), rs.blocks.load(), FormatDuration(up).c_str());
}

ExitCode Supervise(RunState& rs, const std::string& deviceName, int64_t batch, Ticker& ticker,
                   common::Chan<int>& signals) {
  uint64_t last = 0;
  for (;;) {
    common::Select sel;
    std::optional<int> sig;
    const int sigCase = sel.OnRecv(signals, sig);
    const int stopCase = sel.OnSignal(rs.stopCh);
    std::optional<SteadyTime> tick = ticker.Next();
    const int got = tick ? sel.WaitUntil(*tick) : sel.Wait();
    if (got == stopCase) break;
    if (got == sigCase) {
      rs.requestStop();
      continue;
    }
    ticker.Advance(std::chrono::steady_clock::now());
    const uint64_t n = rs.hashCount.load();
    Report(rs, n, last, batch, deviceName);
    emitStatus(rs);
    last = n;
  }
  rs.logf("exit: accepted=%" PRIu64 " rejected=%" PRIu64 " dropped=%" PRIu64 " blocks=%" PRIu64,
          rs.accepted.load(), rs.rejected.load(), rs.dropped.load(), rs.blocks.load());
  // A pool client may still be logging in on its way out; the last line says
  // disconnected all the same, and nothing it prints can follow.
  rs.connected.store(0);
  if (std::optional<std::string> s = StatusWith(rs, false)) rs.WriteFinalLine(*s);
  return rs.exitCode.load();
}

void ExitRun(RunState& rs, ExitCode code, Ticker& ticker, gpu::Device& dev) {
  if (code == ExitCode::kOk) {
    ticker.Stop();
    dev.Close();
  }
  // Other tasks may still be running (the mining loop, the pool client, the
  // input watcher); ending here skips the static destructors they could
  // still be using, and none of them can print after the final status line.
  rs.ExitNow(code);
}

}  // namespace kortan
