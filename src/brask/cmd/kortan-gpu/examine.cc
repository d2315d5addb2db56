#include "brask/cmd/kortan-gpu/examine.h"

#include <bit>
#include <cinttypes>
#include <memory>

#include "brask/cmd/kortan-gpu/format.h"
#include "brask/cmd/kortan-gpu/submit.h"
#include "brask/qd/pow.h"

namespace kortan {
namespace {

// The current work as the examination of one batch sees it, result by
// result. The slot is read again only when its version moved on, so while
// nothing changes a check costs two atomic reads (the version and the closed
// height) and gives what a fresh load of the slot would.
class CurrentWork {
 public:
  CurrentWork(const RunState& rs, const BatchJob& b) : rs_(rs), b_(b) {}

  // The current work when the batch is still current, else null. Valid until
  // the next call.
  const work* Check() {
    if (!loaded_ || rs_.cur.version() != version_) {
      w_ = rs_.cur.load(version_);
      loaded_ = true;
      same_ = w_ && sameJob(*w_, b_.jobID, b_.height);
      if (same_) shareBound_ = gpu::BoundFor(w_->shareTarget);
    }
    if (!same_ || !heightOpen(rs_, b_.height)) return nullptr;
    return w_.get();
  }

  // The share target of the work the last check returned, prepared for
  // CertainlyBelow.
  const gpu::TargetBound& ShareBound() const { return shareBound_; }

  // The work the last check saw.
  const std::shared_ptr<const work>& Held() const { return w_; }

 private:
  const RunState& rs_;
  const BatchJob& b_;
  std::shared_ptr<const work> w_;
  uint64_t version_ = 0;
  bool loaded_ = false;
  bool same_ = false;
  gpu::TargetBound shareBound_;
};

// The examination of one batch's results, in order.
class Examiner {
 public:
  Examiner(RunState& rs, const qd::Header& hdr, const BatchJob& b, uint64_t start,
           const Results& res, const CandidateHook& onCandidate)
      : current(rs, b), rs_(rs), hdr_(hdr), start_(start), res_(&res), onCandidate_(onCandidate) {}

  // Further results come from `res`, addressed by batch index.
  void Use(const Results& res) { res_ = &res; }

  // Examines results from, from+1, ... below n, each after a stale check;
  // ends at the first sign that the batch is stale.
  void Sequential(size_t from, size_t n) {
    for (size_t i = from; i < n; i++) {
      const work* w2 = current.Check();
      if (!w2 || !One(i, i, *w2)) return;
    }
  }

  // Result i (in `slot` of the results), after a stale check that found the
  // batch current with w2: the share-target test, the pre-filter, the CPU
  // confirmation and what follows. False when the batch turned out stale on
  // the way.
  bool One(size_t i, size_t slot, const work& w2) {
    if (res_->CertainlyFails(slot, current.ShareBound())) return true;
    const uint64_t nonce = start_ + 1 + i;
    const double det = res_->Det(slot);
    if (!qd::DetMeets(det, w2.shareTarget)) return true;
    const bool gpuBlock = qd::DetMeets(det, w2.blockTarget);
    // A block candidate is always confirmed: losing one costs far more than
    // a determinant. An ordinary one the queue would refuse anyway is not.
    if (!gpuBlock && OrdinaryRefused(rs_, w2)) {
      rs_.dropped++;
      return true;
    }

    qd::Header copy = hdr_;
    const double CpuDet = qd::Check(copy, nonce).det;
    if (onCandidate_) onCandidate_(nonce, false);

    const work* w3 = current.Check();
    if (!w3) return false;
    if (std::bit_cast<uint64_t>(det) != std::bit_cast<uint64_t>(CpuDet)) {
      rs_.logf("GPU/CPU det bits differ nonce=%" PRIu64 " cpu=%s gpu=%s", nonce,
               FormatBits(CpuDet).c_str(), FormatBits(det).c_str());
    }
    if (qd::DetMeets(CpuDet, w3->shareTarget)) {
      share s;
      s.jobID = w3->job->JobID;
      s.height = w3->job->Height;
      s.nonce = std::to_string(nonce);
      s.det = CpuDet;
      if (qd::DetMeets(CpuDet, w3->blockTarget)) {
        s.block = true;
        rs_.logf("BLOCK candidate height=%" PRIu64 " nonce=%" PRIu64, w3->job->Height, nonce);
      }
      enqueueShare(rs_, std::move(s));
    } else if (qd::DetMeets(det, w3->shareTarget)) {
      rs_.logf("GPU false positive nonce=%" PRIu64 "; not submitting", nonce);
    }
    if (onCandidate_) onCandidate_(nonce, true);
    return true;
  }

  CurrentWork current;

 private:
  RunState& rs_;
  const qd::Header& hdr_;
  uint64_t start_;
  const Results* res_;
  const CandidateHook& onCandidate_;
};

}  // namespace

// Raw results are first scanned on every core for those that may meet the
// share target of the work w0 current at the start; the others certainly
// fail it. A result that fails the current share target has no effect, so
// while w0 stays current the results between two candidates are passed over
// as if each had been checked and tested at once: at the next check, which
// follows everything the loop did before (other tasks may have seen it, as a
// queued share takes the queue's mutex after a job change released it). As
// soon as a check sees another work (same job and height, new share target),
// the results not yet passed over are examined one by one against it.
void Examine(RunState& rs, const qd::Header& hdr, const BatchJob& b, uint64_t start,
             const Results& res, size_t n, PhasePool& pool,
             std::vector<std::vector<size_t>>& candidates, const CandidateHook& onCandidate) {
  Examiner ex(rs, hdr, b, start, res, onCandidate);
  if (!res.raw) {
    ex.Sequential(0, n);
    return;
  }
  if (!ex.current.Check()) return;
  const std::shared_ptr<const work> w0 = ex.current.Held();
  const gpu::TargetBound bound0 = ex.current.ShareBound();

  candidates.resize(static_cast<size_t>(pool.size()));
  pool.Run([&](int part) {
    std::vector<size_t>& found = candidates[static_cast<size_t>(part)];
    found.clear();
    const PartRange r = PartOf(n, part, pool.size());
    for (size_t i = r.begin; i < r.end; i++)
      if (!res.CertainlyFails(i, bound0)) found.push_back(i);
  });

  // Results before `next` are examined. A check that still sees w0 passes
  // over the results from `next` up to the candidate; one that sees another
  // work goes back to `next` and examines one by one from there.
  size_t next = 0;
  for (const std::vector<size_t>& found : candidates) {
    for (size_t i : found) {
      const work* w2 = ex.current.Check();
      if (!w2) return;
      if (w2 != w0.get()) {
        ex.Sequential(next, n);
        return;
      }
      if (!ex.One(i, i, *w2)) return;
      next = i + 1;
    }
  }
  // The rest, behind one more check made after the last candidate.
  if (next > 0 && next < n) {
    const work* w = ex.current.Check();
    if (w && w != w0.get()) ex.Sequential(next, n);
  }
}

// As Examine's scan of raw results, with the device's candidates for the
// scan's. The device filtered with the targets of `filteredFor`, so its
// candidates stand for the scan's only while that work is current; from the
// first check that sees another (or at once when candidates were lost for
// room) the rest is examined one by one from full results.
void ExamineSearched(RunState& rs, const qd::Header& hdr, const BatchJob& b, uint64_t start,
                     const Results& found, size_t n, const work* filteredFor, bool complete,
                     const std::function<const Results*()>& refill,
                     const CandidateHook& onCandidate) {
  Examiner ex(rs, hdr, b, start, found, onCandidate);
  // Results before `next` are examined.
  auto fromFull = [&](size_t next) {
    const Results* full = refill();
    if (full == nullptr) return;
    ex.Use(*full);
    ex.Sequential(next, n);
  };
  if (!ex.current.Check()) return;
  const std::shared_ptr<const work> w0 = ex.current.Held();
  if (!complete || w0.get() != filteredFor) {
    fromFull(0);
    return;
  }
  size_t next = 0;
  for (size_t slot = 0; slot < found.cands.size(); slot++) {
    const size_t i = static_cast<size_t>(found.cands[slot].index);
    const work* w2 = ex.current.Check();
    if (!w2) return;
    if (w2 != w0.get()) {
      fromFull(next);
      return;
    }
    if (!ex.One(i, slot, *w2)) return;
    next = i + 1;
  }
  if (next > 0 && next < n) {
    const work* w = ex.current.Check();
    if (w && w != w0.get()) fromFull(next);
  }
}

}  // namespace kortan
