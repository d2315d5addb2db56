#include "brask/cmd/kortan-gpu/gpuloop.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cinttypes>
#include <memory>
#include <random>
#include <thread>

#include "brask/cmd/kortan-gpu/format.h"
#include "brask/cmd/kortan-gpu/phase_pool.h"
#include "brask/cmd/kortan-gpu/runctl.h"
#include "brask/cmd/kortan-gpu/submit.h"
#include "brask/cmd/kortan-gpu/timing.h"
#include "brask/cmd/kortan-gpu/work.h"
#include "brask/gpu/finish.h"
#include "brask/gpu/finish_bound.h"
#include "brask/qd/nonce_hasher.h"
#include "brask/qd/pow.h"

namespace kortan {

std::atomic<uint64_t> hashCount{0};

namespace {

std::atomic<uint64_t> testSeed{0};
std::function<void(uint64_t, bool)> candidateHook;  // set only while no loop runs

// What a batch was built from; its results count only while the current
// work still has the same job id and height and that height is open.
struct BatchJob {
  std::string jobID;
  uint64_t height;
};

// The current work as the examination of one batch sees it, result by
// result. The slot is read again only when its version moved on, so while
// nothing changes a check costs two atomic reads (the version and the closed
// height) and gives what a fresh load of the slot would.
class CurrentWork {
 public:
  explicit CurrentWork(const BatchJob& b) : b_(b) {}

  // The current work when the batch is still current, else null. Valid until
  // the next call.
  const work* check() {
    if (!loaded_ || cur.version() != version_) {
      w_ = cur.load(version_);
      loaded_ = true;
      same_ = w_ && w_->job->JobID == b_.jobID && w_->job->Height == b_.height;
      if (same_) shareBound_ = gpu::boundFor(w_->shareTarget);
    }
    if (!same_ || !heightOpen(b_.height)) return nullptr;
    return w_.get();
  }

  // The share target of the work the last check returned, prepared for
  // certainlyBelow.
  const gpu::TargetBound& shareBound() const { return shareBound_; }

  // The work the last check saw.
  const std::shared_ptr<const work>& held() const { return w_; }

 private:
  const BatchJob& b_;
  std::shared_ptr<const work> w_;
  uint64_t version_ = 0;
  bool loaded_ = false;
  bool same_ = false;
  gpu::TargetBound shareBound_;
};

// A batch's answer from the GPU: finished determinants, or raw factors that
// are finished only where a result may meet a target.
struct Results {
  bool raw = false;
  std::vector<double> dets;    // when finished
  std::vector<double> pivots;  // when raw: 30 per result
  std::vector<int32_t> signs;  // when raw

  // Result i's determinant.
  double det(size_t i) const {
    if (!raw) return dets[i];
    return gpu::detFrom(&pivots[gpu::pivotsPerMatrix * i], signs[i]);
  }

  // True only when result i's determinant certainly fails the target that
  // `bound` was made from (DetMeets would say no).
  bool certainlyFails(size_t i, const gpu::TargetBound& bound) const {
    return raw && gpu::certainlyBelow(&pivots[gpu::pivotsPerMatrix * i], signs[i], bound);
  }
};

// One GPU call: the results for the hashes of a block at a height, into
// `out` (whose raw buffers, when raw, are sized and zeroed).
using GPUCall =
    std::function<common::Status(std::span<const common::Hash>, uint64_t, Results& out)>;

// The queue and probe rules of enqueueShare, tested before the costly CPU
// confirmation; true when the candidate would be refused anyway.
bool refusedEarly(const work& w) {
  return submitCh.size() >= maxQueued || (vardiffReady.load() == 0 && probeGen.load() == w.gen);
}

// The examination of one batch's results, in order.
class Examiner {
 public:
  Examiner(const qd::Header& hdr, const BatchJob& b, uint64_t start, const Results& res)
      : current(b), hdr_(hdr), start_(start), res_(res) {}

  // Examines results from, from+1, ... below n, each after a stale check;
  // ends at the first sign that the batch is stale.
  void sequential(size_t from, size_t n) {
    for (size_t i = from; i < n; i++) {
      const work* w2 = current.check();
      if (!w2 || !one(i, *w2)) return;
    }
  }

  // Result i, after a stale check that found the batch current with w2:
  // the share-target test, the pre-filter, the CPU confirmation and what
  // follows. False when the batch turned out stale on the way.
  bool one(size_t i, const work& w2) {
    if (res_.certainlyFails(i, current.shareBound())) return true;
    const uint64_t nonce = start_ + 1 + i;
    const double det = res_.det(i);
    if (!qd::DetMeets(det, w2.shareTarget)) return true;
    const bool gpuBlock = qd::DetMeets(det, w2.blockTarget);
    // A block candidate is always confirmed: losing one costs far more than
    // a determinant.
    if (!gpuBlock && refusedEarly(w2)) {
      dropped++;
      return true;
    }

    qd::Header copy = hdr_;
    const double cpuDet = qd::Check(copy, nonce).det;
    if (candidateHook) candidateHook(nonce, false);

    const work* w3 = current.check();
    if (!w3) return false;
    if (std::bit_cast<uint64_t>(det) != std::bit_cast<uint64_t>(cpuDet)) {
      logf("GPU/CPU det bits differ nonce=%" PRIu64 " cpu=%s gpu=%s", nonce,
           formatBits(cpuDet).c_str(), formatBits(det).c_str());
    }
    if (qd::DetMeets(cpuDet, w3->shareTarget)) {
      share s;
      s.jobID = w3->job->JobID;
      s.height = w3->job->Height;
      s.nonce = std::to_string(nonce);
      s.det = cpuDet;
      if (qd::DetMeets(cpuDet, w3->blockTarget)) {
        s.block = true;
        logf("BLOCK candidate height=%" PRIu64 " nonce=%" PRIu64, w3->job->Height, nonce);
      }
      enqueueShare(std::move(s));
    } else if (qd::DetMeets(det, w3->shareTarget)) {
      logf("GPU false positive nonce=%" PRIu64 "; not submitting", nonce);
    }
    if (candidateHook) candidateHook(nonce, true);
    return true;
  }

  CurrentWork current;

 private:
  const qd::Header& hdr_;
  uint64_t start_;
  const Results& res_;
};

// Examines the first n results in order, confirming each candidate on the
// CPU and queueing the confirmed shares; stops at the first sign that the
// batch is stale. Result i is for the nonce start + 1 + i.
//
// Raw results are first scanned on every core for those that may meet the
// share target of the work w0 current at the start; the others certainly
// fail it. A result that fails the current share target has no effect, so
// while w0 stays current the results between two candidates are passed over
// as if each had been checked and tested at once: at the next check, which
// follows everything the loop did before (other tasks may have seen it, as a
// queued share takes the queue's mutex after a job change released it). As
// soon as a check sees another work (same job and height, new share target),
// the results not yet passed over are examined one by one against it.
void examine(const qd::Header& hdr, const BatchJob& b, uint64_t start, const Results& res, size_t n,
             PhasePool& pool, std::vector<std::vector<size_t>>& candidates) {
  Examiner ex(hdr, b, start, res);
  if (!res.raw) {
    ex.sequential(0, n);
    return;
  }
  if (!ex.current.check()) return;
  const std::shared_ptr<const work> w0 = ex.current.held();
  const gpu::TargetBound bound0 = ex.current.shareBound();

  candidates.resize(static_cast<size_t>(pool.size()));
  pool.run([&](int part) {
    std::vector<size_t>& found = candidates[static_cast<size_t>(part)];
    found.clear();
    const PartRange r = partOf(n, part, pool.size());
    for (size_t i = r.begin; i < r.end; i++)
      if (!res.certainlyFails(i, bound0)) found.push_back(i);
  });

  // Results before `next` are examined. A check that still sees w0 passes
  // over the results from `next` up to the candidate; one that sees another
  // work goes back to `next` and examines one by one from there.
  size_t next = 0;
  for (const std::vector<size_t>& found : candidates) {
    for (size_t i : found) {
      const work* w2 = ex.current.check();
      if (!w2) return;
      if (w2 != w0.get()) {
        ex.sequential(next, n);
        return;
      }
      if (!ex.one(i, *w2)) return;
      next = i + 1;
    }
  }
  // The rest, behind one more check made after the last candidate.
  if (next > 0 && next < n) {
    const work* w = ex.current.check();
    if (w && w != w0.get()) ex.sequential(next, n);
  }
}

// Threads that hash a batch: one per core.
int hashThreads() {
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 64u));
}

void runLoop(const GPUCall& call, bool raw, int64_t batch) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const uint64_t seed = testSeed.load();
  std::mt19937_64 rng(seed != 0
                          ? seed
                          : static_cast<uint64_t>(
                                std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
  int fails = 0;

  PhasePool pool(hashThreads());
  const size_t n = static_cast<size_t>(batch);
  std::vector<common::Hash> hashes(n);
  Results res;
  res.raw = raw;
  if (raw) {
    res.pivots.resize(gpu::pivotsPerMatrix * n);
    res.signs.resize(n);
  }
  std::vector<std::vector<size_t>> candidates;
  // The work the hasher was made for, kept with it.
  std::shared_ptr<const work> held;
  std::unique_ptr<qd::NonceHasher> hasher;

  while (!stopped()) {
    std::shared_ptr<const work> w = cur.load();
    if (!w) {
      std::this_thread::sleep_for(timing().workWait);
      continue;
    }
    if (w != held) {
      hasher = std::make_unique<qd::NonceHasher>(*w->hdr);
      held = std::move(w);
    }
    // The template is shared with every reader and never written.
    const qd::Header& hdr = *held->hdr;
    const BatchJob job{held->job->JobID, held->job->Height};

    const uint64_t start = rng();
    pool.run([&](int part) {
      const PartRange r = partOf(n, part, pool.size());
      hasher->HashRange(start + 1 + r.begin, r.end - r.begin, hashes.data() + r.begin);
      if (raw) {
        // Fresh output buffers for the device, as if newly made.
        std::fill(res.pivots.begin() + gpu::pivotsPerMatrix * r.begin,
                  res.pivots.begin() + gpu::pivotsPerMatrix * r.end, 0.0);
        std::fill(res.signs.begin() + r.begin, res.signs.begin() + r.end, 0);
      }
    });

    if (common::Status st = call(hashes, hdr.Height, res); !st.ok()) {
      logf("GPU batch: %s", st.message().c_str());
      if (++fails >= maxGPUFails) {
        exitCode.store(gpuFailExitCode);
        requestStop();
        return;
      }
      std::this_thread::sleep_for(timing().gpuRetry);
      continue;
    }
    const size_t got = raw ? n : res.dets.size();
    hashCount += got;
    if (stopped()) return;

    examine(hdr, job, start, res, std::min(n, got), pool, candidates);
    fails = 0;
  }
}

}  // namespace

DetsFn detsOf(gpu::Device& dev) {
  return [&dev](std::span<const common::Hash> hashes, uint64_t height) {
    return dev.Dets(hashes, height);
  };
}

FactorFn factorsOf(gpu::Device& dev) {
  return [&dev](std::span<const common::Hash> hashes, uint64_t height, std::span<double> pivots,
                std::span<int32_t> signs) { return dev.Factor(hashes, height, pivots, signs); };
}

Batch hashBatch(const qd::Header& hdr, uint64_t start, int64_t n) {
  Batch b;
  b.nonces.resize(static_cast<size_t>(n));
  b.hashes.resize(static_cast<size_t>(n));
  // Unsigned arithmetic: the nonces wrap from 2^64-1 to 0.
  for (size_t i = 0; i < b.nonces.size(); i++) b.nonces[i] = start + 1 + i;
  qd::NonceHasher(hdr).HashRange(start + 1, b.hashes.size(), b.hashes.data());
  return b;
}

void gpuLoop(gpu::Device& dev, int64_t batch) { gpuLoopFactors(factorsOf(dev), batch); }

void gpuLoopWith(const DetsFn& dets, int64_t batch) {
  runLoop(
      [&dets](std::span<const common::Hash> hashes, uint64_t height, Results& out) {
        common::Result<std::vector<double>> got = dets(hashes, height);
        if (!got.ok()) return got.status();
        out.dets = std::move(*got);
        return common::Status();
      },
      false, batch);
}

void gpuLoopFactors(const FactorFn& factor, int64_t batch) {
  runLoop([&factor](std::span<const common::Hash> hashes, uint64_t height,
                    Results& out) { return factor(hashes, height, out.pivots, out.signs); },
          true, batch);
}

void seedLoopsForTest(uint64_t seed) { testSeed.store(seed); }

void setCandidateHookForTest(std::function<void(uint64_t nonce, bool done)> hook) {
  candidateHook = std::move(hook);
}

}  // namespace kortan
