// The mining loop: batch after batch of consecutive nonces from a random
// start, hashed on the CPU (on every core), turned into determinants by the
// GPU in one call, and the results that meet the current share target
// confirmed with the CPU determinant and handed to the share queue. Keeps the
// run's hash counter and gives up on the GPU after repeated failures.
// Depends on the run state, the examination of results and the device.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "brask/cmd/kortan-gpu/examine.h"
#include "brask/cmd/kortan-gpu/runstate.h"
#include "brask/cmd/kortan-gpu/watchdog.h"
#include "brask/gpu/device.h"
#include "brask/gpu/search.h"
#include "brask/qd/header.h"
#include "common/hash.h"
#include "common/status.h"

namespace kortan {

// Consecutive failed GPU calls after which the loop gives up.
inline constexpr int maxGPUFails = 8;

// One determinant per hash, in order, for a block at the given height.
using DetsFn =
    std::function<common::Result<std::vector<double>>(std::span<const common::Hash>, uint64_t)>;

// The device's Dets as a DetsFn; `dev` must outlive it.
DetsFn DetsOf(gpu::Device& dev);

// Writes 30 pivots and the swap sign of each hash, in order, for a block at
// the given height, into the given buffers (Device::Factor's contract).
using FactorFn = std::function<common::Status(std::span<const common::Hash>, uint64_t,
                                              std::span<double>, std::span<int32_t>)>;

// The device's Factor as a FactorFn; `dev` must outlive it.
FactorFn FactorsOf(gpu::Device& dev);

// The device search of one batch: the candidates among the n nonces from
// `first` of the template `tmpl` (gpu::SearchBatch's contract).
using SearchFn = std::function<common::Result<gpu::SearchFound>(const gpu::SearchTemplate& tmpl,
                                                                uint64_t first, size_t n)>;

// The device's search as a SearchFn; `dev` must outlive it.
SearchFn SearchOf(gpu::Device& dev);

// Candidates a searched batch has room for (at most the batch); a batch
// with more is examined from full results.
inline constexpr size_t searchCapacity = 8192;

// One batch's nonces and their header hashes, the i-th hash for the i-th nonce.
struct Batch {
  std::vector<uint64_t> nonces;
  std::vector<common::Hash> hashes;
};

// Hashes the `n` nonces start+1 ... start+n (wrapping past 2^64-1 to 0), each
// as HashWithNonce gives it on its own copy of `hdr`.
Batch HashBatch(const qd::Header& hdr, uint64_t start, int64_t n);

// What a loop may be given besides its device: the program runs with the
// defaults, tests set them to replay a run or to act at exact points.
struct LoopOptions {
  // The seed of the batch starts; 0 draws them from the clock.
  uint64_t seed = 0;
  // Called around each candidate's confirmation (see CandidateHook).
  CandidateHook onCandidate;
  // While this is true no batch starts (the thermal pause); null: never.
  const std::atomic<bool>* paused = nullptr;
  // Marks each device call in flight for the watchdog; null: unwatched.
  CallWatch* watch = nullptr;
};

// Runs the mining loop on `rs` with `batch` nonces per GPU call (1 to 262144)
// until a stop is requested or the GPU failed maxGPUFails times in a row
// (which records ExitCode::kGPU and requests the stop). The device's search
// does the work where the library has it; else the five functions do.
void gpuLoop(RunState& rs, gpu::Device& dev, int64_t batch, const LoopOptions& opts = {});

// gpuLoop with the determinants from `dets`.
void GpuLoopWith(RunState& rs, const DetsFn& dets, int64_t batch, const LoopOptions& opts = {});

// gpuLoop with the pivots and signs from `factor`, each finished only where
// it may meet the current share target (what gpuLoop runs on the device).
void GpuLoopFactors(RunState& rs, const FactorFn& factor, int64_t batch,
                    const LoopOptions& opts = {});

// GpuLoopFactors with the batches searched by `search` wherever the work's
// template allows, candidates only coming back; `factor` serves the others
// and the batches whose examination needs full results. The same nonces,
// checks, shares, lines and counters as GpuLoopFactors.
void GpuLoopSearch(RunState& rs, const SearchFn& search, const FactorFn& factor, int64_t batch,
                   const LoopOptions& opts = {});

}  // namespace kortan
