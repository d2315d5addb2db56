#include "brask/cmd/kortan-gpu/work.h"

#include <cinttypes>
#include <utility>

#include "brask/cmd/kortan-gpu/runctl.h"
#include "brask/cmd/kortan-gpu/submit.h"
#include "brask/cmd/kortan-gpu/textf.h"
#include "brask/qd/header_json.h"
#include "brask/qd/parse_big.h"

namespace kortan {

common::AtomicShared<const work> cur;
std::atomic<uint64_t> genSeq{0};
std::atomic<uint32_t> vardiffReady{0};
std::atomic<uint64_t> probeGen{0};

namespace {

std::mutex targetMu;
std::string sessionTarget;  // guarded by targetMu

void flushLogged() {
  uint64_t n = flushSubmits();
  if (n > 0) logf("discarded %" PRIu64 " queued shares", n);
}

}  // namespace

void work::supersede() const {
  std::call_once(staleOnce, [this] { stale->Close(); });
}

void setJob(Job j) {
  auto hdr = qd::ParseHeader(j.Header);
  if (!hdr.ok()) {
    logf("bad job header: %s", hdr.status().message().c_str());
    return;
  }
  auto shareTarget = qd::ParseBig(j.ShareTarget);
  auto blockTarget = qd::ParseBig(j.BlockTarget);
  if (!shareTarget || !blockTarget) {
    logf("bad job targets");
    return;
  }
  hdr->Witness.reset();

  std::shared_ptr<const work> old = cur.load();
  // A repeat is judged on the job's identity and share target only; the HTTP
  // client fetches the same job again after every poll.
  if (old && old->job->JobID == j.JobID && old->job->Height == j.Height &&
      old->job->ShareTarget == j.ShareTarget) {
    return;
  }

  // Before publishing, so a reader that sees the new work sees vardiffReady
  // as this job left it.
  observeTarget(j.ShareTarget);

  auto w = std::make_shared<work>();
  w->gen = genSeq.fetch_add(1) + 1;
  w->job = std::make_shared<const Job>(std::move(j));
  w->hdr = std::make_shared<const qd::Header>(std::move(*hdr));
  w->shareTarget = std::move(*shareTarget);
  w->blockTarget = std::move(*blockTarget);
  w->stale = std::make_shared<common::Signal>();
  cur.store(w);
  if (old) old->supersede();

  flushLogged();
  logLine("new job " + w->job->JobID +
          textf(" height=%" PRIu64 " share_diff=%" PRIu64, w->job->Height, w->job->ShareDiff));
}

void clearWork() {
  std::shared_ptr<const work> old = cur.load();
  if (old) {
    cur.store(nullptr);
    old->supersede();
  }
  flushLogged();
  resetSessionTargets();
}

void observeTarget(const std::string& target) {
  {
    std::lock_guard<std::mutex> lock(targetMu);
    if (sessionTarget.empty()) {
      sessionTarget = target;
      return;
    }
    if (sessionTarget == target) return;
    sessionTarget = target;
  }
  vardiffReady.store(1);
}

void resetSessionTargets() {
  {
    std::lock_guard<std::mutex> lock(targetMu);
    sessionTarget.clear();
  }
  vardiffReady.store(0);
  probeGen.store(0);
}

void resetWorkForTest() {
  cur.store(nullptr);
  resetSessionTargets();
}

}  // namespace kortan
