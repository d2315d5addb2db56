#include "brask/cmd/kortan-gpu/jobs.h"

#include <cinttypes>
#include <memory>
#include <utility>

#include "brask/cmd/kortan-gpu/submit.h"
#include "brask/cmd/kortan-gpu/textf.h"
#include "brask/qd/header_json.h"
#include "brask/qd/parse_big.h"

namespace kortan {
namespace {

void FlushLogged(RunState& rs) {
  uint64_t n = flushSubmits(rs);
  if (n > 0) rs.logf("discarded %" PRIu64 " queued shares", n);
}

}  // namespace

void setJob(RunState& rs, Job j) {
  auto hdr = qd::ParseHeader(j.Header);
  if (!hdr.ok()) {
    rs.logf("bad job header: %s", hdr.status().message().c_str());
    return;
  }
  auto shareTarget = qd::ParseBig(j.ShareTarget);
  auto blockTarget = qd::ParseBig(j.BlockTarget);
  if (!shareTarget || !blockTarget) {
    rs.logf("bad job targets");
    return;
  }
  hdr->Witness.reset();

  std::shared_ptr<const work> old = rs.cur.load();
  // A repeat is judged on the job's identity and share target only; the HTTP
  // client fetches the same job again after every poll.
  if (old && old->job->JobID == j.JobID && old->job->Height == j.Height &&
      old->job->ShareTarget == j.ShareTarget) {
    return;
  }

  // Before publishing, so a reader that sees the new work sees vardiffReady
  // as this job left it.
  observeTarget(rs, j.ShareTarget);

  auto w = std::make_shared<work>();
  w->gen = rs.genSeq.fetch_add(1) + 1;
  w->job = std::make_shared<const Job>(std::move(j));
  w->hdr = std::make_shared<const qd::Header>(std::move(*hdr));
  w->shareTarget = std::move(*shareTarget);
  w->blockTarget = std::move(*blockTarget);
  w->stale = std::make_shared<common::Signal>();
  rs.cur.store(w);
  // Emptied before the old work's signal wakes a writer waiting for an
  // answer: woken first, it would take the queued shares one by one and drop
  // them unlogged, and the count of discarded shares would be short.
  FlushLogged(rs);
  if (old) old->supersede();
  rs.LogLine("new job " + w->job->JobID +
             Textf(" height=%" PRIu64 " share_diff=%" PRIu64, w->job->Height, w->job->ShareDiff));
}

void clearWork(RunState& rs) {
  std::shared_ptr<const work> old = rs.cur.load();
  if (old) rs.cur.store(nullptr);
  FlushLogged(rs);  // before the wake, as in setJob
  if (old) old->supersede();
  resetSessionTargets(rs);
}

void observeTarget(RunState& rs, const std::string& target) {
  {
    common::MutexLock lock(rs.targetMu);
    if (rs.sessionTarget.empty()) {
      rs.sessionTarget = target;
      return;
    }
    if (rs.sessionTarget == target) return;
    rs.sessionTarget = target;
  }
  rs.vardiffReady.store(1);
}

void resetSessionTargets(RunState& rs) {
  {
    common::MutexLock lock(rs.targetMu);
    rs.sessionTarget.clear();
  }
  rs.vardiffReady.store(0);
  rs.probeGen.store(0);
}

}  // namespace kortan
