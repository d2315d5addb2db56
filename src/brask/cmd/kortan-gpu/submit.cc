#include "brask/cmd/kortan-gpu/submit.h"

#include <cinttypes>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brask/qd/pow.h"
#include "common/sync/select.h"

namespace kortan {
namespace {

// The two admission rules for ordinary shares, shared by the mining loop's
// early question and the queue itself.
bool ProbeUsed(const RunState& rs, const work& w) {
  return rs.vardiffReady.load() == 0 && rs.probeGen.load() == w.gen;
}
bool QueueFull(const RunState& rs) { return rs.submitCh.size() >= maxQueued; }

}  // namespace

bool heightOpen(const RunState& rs, uint64_t h) {
  uint64_t closed = rs.closedHeight.load();
  return closed == 0 || h > closed;
}

bool sameJob(const work& w, std::string_view jobID, uint64_t height) {
  return w.job && w.job->JobID == jobID && w.job->Height == height;
}

bool stillCurrent(const RunState& rs, const work* w, std::string_view jobID, uint64_t height,
                  bool block) {
  return w && sameJob(*w, jobID, height) && (block || heightOpen(rs, height));
}

bool shareCurrent(const RunState& rs, const share& s) {
  std::shared_ptr<const work> w = rs.cur.load();
  if (!stillCurrent(rs, w.get(), s.jobID, s.height, s.block)) return false;
  // The current target may have been raised since the share was found.
  return qd::DetMeets(s.det, w->shareTarget);
}

bool OrdinaryRefused(const RunState& rs, const work& w) {
  return QueueFull(rs) || ProbeUsed(rs, w);
}

bool enqueueShare(RunState& rs, share s) {
  common::MutexLock lock(rs.submitMu);
  if (!shareCurrent(rs, s)) {
    rs.dropped++;
    return false;
  }
  if (!s.block && rs.vardiffReady.load() == 0) {
    std::shared_ptr<const work> w = rs.cur.load();
    if (!w || ProbeUsed(rs, *w)) {
      rs.dropped++;
      return false;
    }
    // The probe is used up even when the queue refuses the share below.
    rs.probeGen.store(w->gen);
  }
  if (!s.block && QueueFull(rs)) {
    rs.dropped++;
    return false;
  }
  // Only a block share can find the queue full: an ordinary one got here
  // with it empty, and no other producer can add while submitMu is held.
  if (rs.submitCh.TrySend(std::move(s))) return true;
  rs.dropped++;
  return false;
}

uint64_t flushSubmits(RunState& rs) {
  common::MutexLock lock(rs.submitMu);
  uint64_t n = 0;
  while (rs.submitCh.TryRecv()) n++;
  rs.dropped += n;
  return n;
}

uint64_t flushHeight(RunState& rs, uint64_t h) {
  common::MutexLock lock(rs.submitMu);
  std::vector<share> keep;
  uint64_t n = 0;
  while (std::optional<share> s = rs.submitCh.TryRecv()) {
    if (s->height > h || (s->block && s->height == h)) {
      keep.push_back(std::move(*s));
    } else {
      n++;
    }
  }
  // The queue was just emptied and no producer runs while submitMu is held,
  // so every kept share fits back.
  for (share& s : keep) (void)rs.submitCh.TrySend(std::move(s));
  rs.dropped += n;
  return n;
}

uint64_t closeHeight(RunState& rs, uint64_t h) {
  if (h == 0) return 0;
  uint64_t closed = rs.closedHeight.load();
  do {
    if (closed != 0 && closed >= h) return flushHeight(rs, h);
  } while (!rs.closedHeight.compare_exchange_weak(closed, h));
  uint64_t n = flushHeight(rs, h);
  if (n > 0) rs.logf("height %" PRIu64 " closed, discarded %" PRIu64 " queued shares", h, n);
  return n;
}

bool prepareSend(RunState& rs, const share& s) {
  if (shareCurrent(rs, s)) return true;
  rs.dropped++;
  return false;
}

void NoteAnswer(RunState& rs, const PoolVerdict& v, BlockNotice notice) {
  if (!v.accepted) {
    rs.rejected++;
    rs.LogLine("share rejected: " + std::string(v.error));
    return;
  }
  rs.accepted++;
  if (!v.block) return;
  rs.blocks++;
  if (notice == BlockNotice::kLogged) rs.logf("BLOCK accepted by pool!");
  if (uint64_t h = rs.inflightHeight.load(); h != 0) closeHeight(rs, h);
}

void noteSubmitResult(RunState& rs) { (void)rs.ackCh.TrySend(AnswerToken{}); }

void drainAck(RunState& rs) {
  while (rs.ackCh.TryRecv()) {
  }
}

SettleEnd waitSettle(RunState& rs, const std::shared_ptr<common::Signal>& stale) {
  common::Select sel;
  std::optional<AnswerToken> token;
  const int answered = sel.OnRecv(rs.ackCh, token);
  const int superseded = sel.OnSignal(stale.get());
  const int stop = sel.OnSignal(rs.stopCh);
  const int got = sel.WaitFor(rs.timing.settle);
  if (got == answered) return SettleEnd::kAnswered;
  if (got == superseded) return SettleEnd::kStale;
  if (got == stop) return SettleEnd::kStopped;
  return SettleEnd::kTimedOut;
}

}  // namespace kortan
