#include "brask/cmd/kortan-gpu/submit.h"

#include <cinttypes>
#include <optional>
#include <utility>
#include <vector>

#include "brask/cmd/kortan-gpu/runctl.h"
#include "brask/cmd/kortan-gpu/timing.h"
#include "brask/cmd/kortan-gpu/work.h"
#include "brask/qd/pow.h"
#include "common/sync/select.h"

namespace kortan {

common::Chan<share> submitCh(submitQueue);
std::mutex submitMu;
common::Chan<ack> ackCh(8);

std::atomic<uint64_t> closedHeight{0};
std::atomic<uint64_t> inflightHeight{0};
std::atomic<uint64_t> accepted{0};
std::atomic<uint64_t> rejected{0};
std::atomic<uint64_t> dropped{0};
std::atomic<uint64_t> blocks{0};

bool heightOpen(uint64_t h) {
  uint64_t closed = closedHeight.load();
  return closed == 0 || h > closed;
}

bool shareCurrent(const share& s) {
  std::shared_ptr<const work> w = cur.load();
  if (!w || !w->job) return false;
  if (s.jobID != w->job->JobID || s.height != w->job->Height) return false;
  if (!s.block && !heightOpen(s.height)) return false;
  // The current target may have been raised since the share was found.
  return qd::DetMeets(s.det, w->shareTarget);
}

bool enqueueShare(share s) {
  std::lock_guard<std::mutex> lock(submitMu);
  if (!shareCurrent(s)) {
    dropped++;
    return false;
  }
  if (!s.block && vardiffReady.load() == 0) {
    std::shared_ptr<const work> w = cur.load();
    if (!w || probeGen.load() == w->gen) {
      dropped++;
      return false;
    }
    probeGen.store(w->gen);
  }
  if (!s.block && submitCh.size() >= maxQueued) {
    dropped++;
    return false;
  }
  // Only a block share can find the queue full: an ordinary one got here
  // with it empty, and no other producer can add while submitMu is held.
  if (submitCh.TrySend(std::move(s))) return true;
  dropped++;
  return false;
}

uint64_t flushSubmits() {
  std::lock_guard<std::mutex> lock(submitMu);
  uint64_t n = 0;
  while (submitCh.TryRecv()) n++;
  dropped += n;
  return n;
}

uint64_t flushHeight(uint64_t h) {
  std::lock_guard<std::mutex> lock(submitMu);
  std::vector<share> keep;
  uint64_t n = 0;
  while (std::optional<share> s = submitCh.TryRecv()) {
    if (s->height > h || (s->block && s->height == h)) {
      keep.push_back(std::move(*s));
    } else {
      n++;
    }
  }
  // The queue was just emptied and no producer runs while submitMu is held,
  // so every kept share fits back.
  for (share& s : keep) submitCh.TrySend(std::move(s));
  dropped += n;
  return n;
}

uint64_t closeHeight(uint64_t h) {
  if (h == 0) return 0;
  uint64_t closed = closedHeight.load();
  do {
    if (closed != 0 && closed >= h) return flushHeight(h);
  } while (!closedHeight.compare_exchange_weak(closed, h));
  uint64_t n = flushHeight(h);
  if (n > 0) logf("height %" PRIu64 " closed, discarded %" PRIu64 " queued shares", h, n);
  return n;
}

bool prepareSend(const share& s) {
  if (shareCurrent(s)) return true;
  dropped++;
  return false;
}

void noteSubmitResult() { ackCh.TrySend(ack{}); }

void drainAck() {
  while (ackCh.TryRecv()) {
  }
}

void waitSettle(const std::shared_ptr<common::Signal>& stale) {
  common::Select sel;
  std::optional<ack> token;
  sel.OnRecv(ackCh, token);
  sel.OnSignal(stale.get());
  sel.OnSignal(stopCh());
  sel.WaitFor(timing().settle);
}

void resetSubmitForTest() {
  while (submitCh.TryRecv()) {
  }
  drainAck();
  for (auto* c : {&closedHeight, &inflightHeight, &accepted, &rejected, &dropped, &blocks}) {
    c->store(0);
  }
}

}  // namespace kortan
