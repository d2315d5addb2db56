#include "brask/cmd/kortan-gpu/gpuloop.h"

#include <bit>
#include <chrono>
#include <cinttypes>
#include <memory>
#include <random>
#include <thread>

#include "brask/cmd/kortan-gpu/format.h"
#include "brask/cmd/kortan-gpu/runctl.h"
#include "brask/cmd/kortan-gpu/submit.h"
#include "brask/cmd/kortan-gpu/timing.h"
#include "brask/cmd/kortan-gpu/work.h"
#include "brask/qd/pow.h"

namespace kortan {

std::atomic<uint64_t> hashCount{0};

namespace {

// What a batch was built from; its results count only while the current
// work still has the same job id and height and that height is open.
struct BatchJob {
  std::string jobID;
  uint64_t height;
};

// The current work when the batch is still current; null when it is stale.
std::shared_ptr<const work> currentFor(const BatchJob& b) {
  std::shared_ptr<const work> w = cur.load();
  if (!w || w->job->JobID != b.jobID || w->job->Height != b.height || !heightOpen(b.height)) {
    return nullptr;
  }
  return w;
}

// The queue and probe rules of enqueueShare, tested before the costly CPU
// confirmation; true when the candidate would be refused anyway.
bool refusedEarly(const work& w) {
  return submitCh.size() >= maxQueued || (vardiffReady.load() == 0 && probeGen.load() == w.gen);
}

// Examines the batch's determinants in order, confirming each candidate on
// the CPU and queueing the confirmed shares; stops at the first sign that
// the batch is stale.
void examine(const qd::Header& hdr, const BatchJob& b, const std::vector<uint64_t>& nonces,
             const std::vector<double>& dets) {
  const size_t n = std::min(nonces.size(), dets.size());
  for (size_t i = 0; i < n; i++) {
    const double det = dets[i];
    std::shared_ptr<const work> w2 = currentFor(b);
    if (!w2) return;
    if (!qd::DetMeets(det, w2->shareTarget)) continue;
    const bool gpuBlock = qd::DetMeets(det, w2->blockTarget);
    // A block candidate is always confirmed: losing one costs far more than
    // a determinant.
    if (!gpuBlock && refusedEarly(*w2)) {
      dropped++;
      continue;
    }

    qd::Header copy = hdr;
    const double cpuDet = qd::Check(copy, nonces[i]).det;

    std::shared_ptr<const work> w3 = currentFor(b);
    if (!w3) return;
    if (std::bit_cast<uint64_t>(det) != std::bit_cast<uint64_t>(cpuDet)) {
      logf("GPU/CPU det bits differ nonce=%" PRIu64 " cpu=%s gpu=%s", nonces[i],
           formatBits(cpuDet).c_str(), formatBits(det).c_str());
    }
    if (qd::DetMeets(cpuDet, w3->shareTarget)) {
      share s;
      s.jobID = w3->job->JobID;
      s.height = w3->job->Height;
      s.nonce = std::to_string(nonces[i]);
      s.det = cpuDet;
      if (qd::DetMeets(cpuDet, w3->blockTarget)) {
        s.block = true;
        logf("BLOCK candidate height=%" PRIu64 " nonce=%" PRIu64, w3->job->Height, nonces[i]);
      }
      enqueueShare(std::move(s));
    } else if (qd::DetMeets(det, w3->shareTarget)) {
      logf("GPU false positive nonce=%" PRIu64 "; not submitting", nonces[i]);
    }
  }
}

}  // namespace

DetsFn detsOf(gpu::Device& dev) {
  return [&dev](std::span<const common::Hash> hashes, uint64_t height) {
    return dev.Dets(hashes, height);
  };
}

Batch hashBatch(const qd::Header& hdr, uint64_t start, int64_t n) {
  Batch b;
  b.nonces.resize(static_cast<size_t>(n));
  b.hashes.resize(static_cast<size_t>(n));
  for (size_t i = 0; i < b.nonces.size(); i++) {
    // Unsigned arithmetic: the nonces wrap from 2^64-1 to 0.
    b.nonces[i] = start + 1 + i;
    qd::Header copy = hdr;
    b.hashes[i] = copy.HashWithNonce(b.nonces[i]);
  }
  return b;
}

void gpuLoop(gpu::Device& dev, int64_t batch) { gpuLoopWith(detsOf(dev), batch); }

void gpuLoopWith(const DetsFn& dets, int64_t batch) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  std::mt19937_64 rng(
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
  int fails = 0;

  while (!stopped()) {
    std::shared_ptr<const work> w = cur.load();
    if (!w) {
      std::this_thread::sleep_for(timing().workWait);
      continue;
    }
    // The template is shared with every reader; the loop works on its copy.
    const qd::Header hdr = *w->hdr;
    const BatchJob job{w->job->JobID, w->job->Height};
    w.reset();

    const Batch b = hashBatch(hdr, rng(), batch);

    common::Result<std::vector<double>> got = dets(b.hashes, hdr.Height);
    if (!got.ok()) {
      logf("GPU batch: %s", got.status().message().c_str());
      if (++fails >= maxGPUFails) {
        exitCode.store(gpuFailExitCode);
        requestStop();
        return;
      }
      std::this_thread::sleep_for(timing().gpuRetry);
      continue;
    }
    hashCount += got->size();
    if (stopped()) return;

    examine(hdr, job, b.nonces, *got);
    fails = 0;
  }
}

}  // namespace kortan
