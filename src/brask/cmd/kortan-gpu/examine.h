// The examination of one batch's GPU results, in order: the stale test
// before each result, the share-target test (decided early, without
// finishing, for raw results that certainly fail it), the pre-filter, the CPU
// confirmation, and the log lines and shares that follow. Internal to the
// mining loop. Depends on the run state, the share queue's rules, the phase
// pool and the finishing of raw results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "brask/cmd/kortan-gpu/phase_pool.h"
#include "brask/cmd/kortan-gpu/runstate.h"
#include "brask/gpu/binding.h"
#include "brask/gpu/finish.h"
#include "brask/gpu/finish_bound.h"
#include "brask/qd/header.h"
#include "trovdet.h"

namespace kortan {

struct work;

// What a batch was built from; its results count only while the current
// work still has the same job id and height and that height is open.
struct BatchJob {
  std::string jobID;
  uint64_t height;
};

// A batch's answer from the GPU: finished determinants, raw factors that
// are finished only where a result may meet a target, or (searched) the
// factors of the device search's candidates only. Results are addressed by
// slot: the batch index, or for a searched batch the candidate's place.
struct Results {
  bool raw = false;
  std::vector<double> dets;    // when finished
  std::vector<double> pivots;  // when raw: 30 per result
  std::vector<int32_t> signs;  // when raw
  bool searched = false;
  std::vector<trov_candidate> cands;  // when searched: in batch order

  const double* PivotsAt(size_t slot) const {
    return searched ? cands[slot].pivots : &pivots[gpu::pivotsPerMatrix * slot];
  }
  int32_t SignAt(size_t slot) const { return searched ? cands[slot].sign : signs[slot]; }

  // The determinant of the result in `slot`.
  double Det(size_t slot) const {
    if (!raw && !searched) return dets[slot];
    return gpu::detFrom(PivotsAt(slot), SignAt(slot));
  }

  // True only when the result's determinant certainly fails the target that
  // `bound` was made from (DetMeets would say no).
  bool CertainlyFails(size_t slot, const gpu::TargetBound& bound) const {
    return (raw || searched) && gpu::CertainlyBelow(PivotsAt(slot), SignAt(slot), bound);
  }
};

// Called right after a candidate's CPU confirmation (done false, before the
// stale test that follows it) and when the candidate has been dealt with
// (done true), so tests can change the current work at exactly those points.
using CandidateHook = std::function<void(uint64_t nonce, bool done)>;

// Examines the first n results in order, confirming each candidate on the
// CPU and queueing the confirmed shares on `rs`; stops at the first sign that
// the batch is stale. Result i is for the nonce start + 1 + i. Raw results
// are scanned on every thread of `pool` first; `candidates` is scratch space
// kept between batches. `onCandidate` may be null.
void Examine(RunState& rs, const qd::Header& hdr, const BatchJob& b, uint64_t start,
             const Results& res, size_t n, PhasePool& pool,
             std::vector<std::vector<size_t>>& candidates, const CandidateHook& onCandidate);

// Examines a searched batch of n results: `found` holds the candidates the
// device kept with the filter made from the targets of `filteredFor`, every
// one of them when `complete` (the device had room). Examined as examine
// examines raw results, candidates for the scan; where that needs results
// the search did not return (another work current than the filter's, or
// candidates lost for room), the rest of the batch is examined from full
// raw results that `refill` gives (null: the batch is abandoned). Shares go
// to `rs`; `onCandidate` may be null.
void ExamineSearched(RunState& rs, const qd::Header& hdr, const BatchJob& b, uint64_t start,
                     const Results& found, size_t n, const work* filteredFor, bool complete,
                     const std::function<const Results*()>& refill,
                     const CandidateHook& onCandidate);

}  // namespace kortan
