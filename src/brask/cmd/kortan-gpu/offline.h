// The two ways of using the opened GPU without a pool: the cross-check that
// the GPU path gives the CPU determinant bit for bit in both eras of the
// random source, and the benchmark of the mining loop on a synthetic job.
// Depends on the mining loop, job changes and the run state.
#pragma once

#include <cstdint>

#include "brask/cmd/kortan-gpu/gpuloop.h"
#include "brask/cmd/kortan-gpu/runstate.h"
#include "brask/gpu/device.h"
#include "brask/qd/header.h"
#include "common/status.h"

namespace kortan {

// The heights the cross-check runs at, in order: one in each random-source era.
inline constexpr uint64_t crossCheckHeights[] = {9262262, 1};

// The cross-check header at `height`.
qd::Header CrossCheckHeader(uint64_t height);

// Compares, at each cross-check height, the GPU determinants of the nonces
// 997*i+1 (i below n; n below 1 counts as 1) with the CPU ones by their bit
// patterns, in calls of at most checkPiece nonces. The first error of Dets,
// a wrong count or the first mismatch is returned. Then, when the library
// has the search, CrossCheckSearchWith.
common::Status crossCheck(gpu::Device& dev, int64_t n);

// The cross-check's search target: about one hash in seven meets it.
// Braced, so that a type too narrow for it (a long on Windows) fails to compile.
inline constexpr uint64_t searchCheckTarget{100000000000000};  // 10^14

// Nonces per unit of n in the search's cross-check, and the n beyond which
// it checks no more (its candidates take 256 bytes each).
inline constexpr int64_t searchCheckPerN = 16;
inline constexpr int64_t searchCheckMaxN = 4096;

// At each cross-check height, searches the nonces 1 to 16n (n below 1
// counts as 1, above 4096 as 4096) with the filter of searchCheckTarget, and requires among the
// candidates every nonce whose CPU determinant meets that target, with the
// CPU's pivots and swap sign bit for bit. The first error of the search, a
// candidate dropped for room or the first missing or differing nonce is
// returned.
common::Status CrossCheckSearchWith(const SearchFn& search, int64_t n);

// Nonces per call of the cross-check: memory for one piece at a time, so any
// count the command line takes is served and none runs out of memory.
inline constexpr int64_t checkPiece = 65536;

// crossCheck with the determinants from `dets`, `piece` nonces per call.
common::Status CrossCheckWith(const DetsFn& dets, int64_t n, int64_t piece = checkPiece);

// Makes a synthetic job current on `rs`, runs the mining loop for `secs`
// seconds, stops the run and prints the benchmark line with the hashes
// counted and their rate.
void bench(RunState& rs, gpu::Device& dev, int64_t batch, int64_t secs);

// bench with the determinants from `dets` and `name` for the device name.
void BenchWith(RunState& rs, const DetsFn& dets, const std::string& name, int64_t batch,
               int64_t secs);

}  // namespace kortan
