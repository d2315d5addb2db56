// The two ways of using the opened GPU without a pool: the cross-check that
// the GPU path gives the CPU determinant bit for bit in both eras of the
// random source, and the benchmark of the mining loop on a synthetic job.
#pragma once

#include <cstdint>

#include "brask/cmd/kortan-gpu/gpuloop.h"
#include "brask/gpu/device.h"
#include "brask/qd/header.h"
#include "common/status.h"

namespace kortan {

// The heights the cross-check runs at, in order: one in each random-source era.
inline constexpr uint64_t crossCheckHeights[] = {9262262, 1};

// The cross-check header at `height`.
qd::Header crossCheckHeader(uint64_t height);

// Compares, at each cross-check height, the GPU determinants of the nonces
// 997*i+1 (i below n; n below 1 counts as 1) with the CPU ones by their bit
// patterns. The first error of Dets, a wrong count or the first mismatch is
// returned.
common::Status crossCheck(gpu::Device& dev, int64_t n);

// crossCheck with the determinants from `dets`.
common::Status crossCheckWith(const DetsFn& dets, int64_t n);

// The most nonces per era a cross-check can be asked for: all of an era's
// hashes, pivots, signs and determinants are held at once, and more than
// the machine's memory holds cannot be allocated.
int64_t maxCheckNonces();

// Makes a synthetic job current, runs the mining loop for `secs` seconds and
// prints the benchmark line with the hashes counted and their rate.
void bench(gpu::Device& dev, int64_t batch, int64_t secs);

// bench with the determinants from `dets` and `name` for the device name.
void benchWith(const DetsFn& dets, const std::string& name, int64_t batch, int64_t secs);

}  // namespace kortan
