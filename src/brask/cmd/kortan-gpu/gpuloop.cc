#include "brask/cmd/kortan-gpu/gpuloop.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <thread>

#include "brask/cmd/kortan-gpu/examine.h"
#include "brask/cmd/kortan-gpu/phase_pool.h"
#include "brask/cmd/kortan-gpu/runctl.h"
#include "brask/cmd/kortan-gpu/timing.h"
#include "brask/cmd/kortan-gpu/work.h"
#include "brask/qd/nonce_hasher.h"

namespace kortan {

std::atomic<uint64_t> hashCount{0};

namespace {

std::atomic<uint64_t> testSeed{0};

// One GPU call: the results for the hashes of a block at a height, into
// `out` (whose raw buffers, when raw, are sized and zeroed).
using GPUCall =
    std::function<common::Status(std::span<const common::Hash>, uint64_t, Results& out)>;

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
        exitCode.store(ExitCode::kGPU);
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

}  // namespace kortan
