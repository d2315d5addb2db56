// The examination of one batch's GPU results, in order: the stale test
// before each result, the share-target test (decided early, without
// finishing, for raw results that certainly fail it), the pre-filter, the CPU
// confirmation, and the log lines and shares that follow. Internal to the
// mining loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "brask/cmd/kortan-gpu/phase_pool.h"
#include "brask/gpu/binding.h"
#include "brask/gpu/finish.h"
#include "brask/gpu/finish_bound.h"
#include "brask/qd/header.h"

namespace kortan {

// What a batch was built from; its results count only while the current
// work still has the same job id and height and that height is open.
struct BatchJob {
  std::string jobID;
  uint64_t height;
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

// Examines the first n results in order, confirming each candidate on the
// CPU and queueing the confirmed shares; stops at the first sign that the
// batch is stale. Result i is for the nonce start + 1 + i. Raw results are
// scanned on every thread of `pool` first; `candidates` is scratch space
// kept between batches.
void examine(const qd::Header& hdr, const BatchJob& b, uint64_t start, const Results& res, size_t n,
             PhasePool& pool, std::vector<std::vector<size_t>>& candidates);

}  // namespace kortan
