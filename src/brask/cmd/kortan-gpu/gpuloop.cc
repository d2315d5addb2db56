#include "brask/cmd/kortan-gpu/gpuloop.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <thread>

#include "brask/cmd/kortan-gpu/phase_pool.h"
#include "brask/gpu/search_filter.h"
#include "brask/qd/nonce_hasher.h"

namespace kortan {

namespace {

// One GPU call: the results for the hashes of a block at a height, into
// `out` (whose raw buffers, when raw, are sized and zeroed).
using GPUCall =
    std::function<common::Status(std::span<const common::Hash>, uint64_t, Results& out)>;

// Threads that hash a batch: one per core.
int HashThreads() {
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 64u));
}

// The loop; with `search`, batches the work's template allows are searched
// on the device and `call` (raw) serves the rest.
void RunLoop(RunState& rs, const GPUCall& call, bool raw, int64_t batch, const LoopOptions& opts,
             const SearchFn* search = nullptr) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const uint64_t seed = opts.seed;
  std::mt19937_64 rng(seed != 0
                          ? seed
                          : static_cast<uint64_t>(
                                std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
  int fails = 0;

  PhasePool pool(HashThreads());
  const size_t n = static_cast<size_t>(batch);
  std::vector<common::Hash> hashes(n);
  Results res;
  res.raw = raw;
  if (raw) {
    res.pivots.resize(gpu::pivotsPerMatrix * n);
    res.signs.resize(n);
  }
  Results found;
  found.searched = true;
  std::vector<std::vector<size_t>> candidates;
  // The work the hasher (and the search template) was made for, kept with it.
  std::shared_ptr<const work> held;
  std::unique_ptr<qd::NonceHasher> hasher;
  std::unique_ptr<gpu::SearchTemplate> searchTmpl;

  // A failed GPU call: false when the loop gives up.
  auto failed = [&](const common::Status& st) {
    rs.logf("GPU batch: %s", st.message().c_str());
    if (++fails >= maxGPUFails) {
      rs.exitCode.store(ExitCode::kGPU);
      rs.requestStop();
      return false;
    }
    std::this_thread::sleep_for(rs.timing.gpuRetry);
    return true;
  };

  while (!rs.stopped()) {
    if (opts.paused != nullptr && opts.paused->load()) {
      // Paused for the GPU's temperature: no device call until it cools.
      std::this_thread::sleep_for(rs.timing.workWait);
      continue;
    }
    std::shared_ptr<const work> w = rs.cur.load();
    if (!w) {
      std::this_thread::sleep_for(rs.timing.workWait);
      continue;
    }
    if (w != held) {
      hasher = std::make_unique<qd::NonceHasher>(*w->hdr);
      if (search) {
        searchTmpl = std::make_unique<gpu::SearchTemplate>(
            *hasher, w->hdr->Height, gpu::FilterLimit(w->shareTarget, w->blockTarget));
      }
      held = std::move(w);
    }
    // The template is shared with every reader and never written.
    const qd::Header& hdr = *held->hdr;
    const BatchJob job{held->job->JobID, held->job->Height};

    const uint64_t start = rng();
    // The batch hashed on every core and factorised on the device.
    auto hashAndCall = [&]() {
      pool.Run([&](int part) {
        const PartRange r = PartOf(n, part, pool.size());
        hasher->HashRange(start + 1 + r.begin, r.end - r.begin, hashes.data() + r.begin);
        if (raw) {
          // Fresh output buffers for the device, as if newly made.
          std::fill(res.pivots.begin() + gpu::pivotsPerMatrix * r.begin,
                    res.pivots.begin() + gpu::pivotsPerMatrix * r.end, 0.0);
          std::fill(res.signs.begin() + r.begin, res.signs.begin() + r.end, 0);
        }
      });
      WatchedCall watched(opts.watch, rs.clock());
      return call(hashes, hdr.Height, res);
    };

    if (search && searchTmpl->covers(start + 1, n)) {
      common::Result<gpu::SearchFound> got = [&] {
        WatchedCall watched(opts.watch, rs.clock());
        return (*search)(*searchTmpl, start + 1, n);
      }();
      if (!got.ok()) {
        if (!failed(got.status())) return;
        continue;
      }
      // Every nonce was tried.
      rs.hashCount += n;
      if (rs.stopped()) return;
      found.cands = std::move(got->cands);
      ExamineSearched(
          rs, hdr, job, start, found, n, held.get(), got->dropped == 0,
          [&]() -> const Results* {
            if (common::Status st = hashAndCall(); !st.ok()) {
              rs.logf("GPU batch: %s", st.message().c_str());
              return nullptr;
            }
            return &res;
          },
          opts.onCandidate);
      fails = 0;
      continue;
    }

    if (common::Status st = hashAndCall(); !st.ok()) {
      if (!failed(st)) return;
      continue;
    }
    const size_t got = raw ? n : res.dets.size();
    rs.hashCount += got;
    if (rs.stopped()) return;

    Examine(rs, hdr, job, start, res, std::min(n, got), pool, candidates, opts.onCandidate);
    fails = 0;
  }
}

}  // namespace

DetsFn DetsOf(gpu::Device& dev) {
  return [&dev](std::span<const common::Hash> hashes, uint64_t height) {
    return dev.Dets(hashes, height);
  };
}

FactorFn FactorsOf(gpu::Device& dev) {
  return [&dev](std::span<const common::Hash> hashes, uint64_t height, std::span<double> pivots,
                std::span<int32_t> signs) { return dev.Factor(hashes, height, pivots, signs); };
}

Batch HashBatch(const qd::Header& hdr, uint64_t start, int64_t n) {
  Batch b;
  b.nonces.resize(static_cast<size_t>(n));
  b.hashes.resize(static_cast<size_t>(n));
  // Unsigned arithmetic: the nonces wrap from 2^64-1 to 0.
  for (size_t i = 0; i < b.nonces.size(); i++) b.nonces[i] = start + 1 + i;
  qd::NonceHasher(hdr).HashRange(start + 1, b.hashes.size(), b.hashes.data());
  return b;
}

SearchFn SearchOf(gpu::Device& dev) {
  return [&dev](const gpu::SearchTemplate& tmpl, uint64_t first, size_t n) {
    return gpu::SearchBatch(dev, tmpl, first, n, static_cast<int64_t>(std::min(n, searchCapacity)));
  };
}

void gpuLoop(RunState& rs, gpu::Device& dev, int64_t batch, const LoopOptions& opts) {
  if (dev.HasSearch()) {
    GpuLoopSearch(rs, SearchOf(dev), FactorsOf(dev), batch, opts);
  } else {
    GpuLoopFactors(rs, FactorsOf(dev), batch, opts);
  }
}

void GpuLoopWith(RunState& rs, const DetsFn& dets, int64_t batch, const LoopOptions& opts) {
  RunLoop(
      rs,
      [&dets](std::span<const common::Hash> hashes, uint64_t height, Results& out) {
        common::Result<std::vector<double>> got = dets(hashes, height);
        if (!got.ok()) return got.status();
        out.dets = std::move(*got);
        return common::Status();
      },
      false, batch, opts);
}

void GpuLoopFactors(RunState& rs, const FactorFn& factor, int64_t batch, const LoopOptions& opts) {
  RunLoop(
      rs,
      [&factor](std::span<const common::Hash> hashes, uint64_t height, Results& out) {
        return factor(hashes, height, out.pivots, out.signs);
      },
      true, batch, opts);
}

void GpuLoopSearch(RunState& rs, const SearchFn& search, const FactorFn& factor, int64_t batch,
                   const LoopOptions& opts) {
  RunLoop(
      rs,
      [&factor](std::span<const common::Hash> hashes, uint64_t height, Results& out) {
        return factor(hashes, height, out.pivots, out.signs);
      },
      true, batch, opts, &search);
}

}  // namespace kortan
