// Inputs shared by the kernel tests of every backend: hashes that reach the
// seed adjustments, the plain core's matrix with one draw forced (how tests
// reach the rejection path), and matrices that take every branch of the
// factorisation.
#pragma once

#include <cstdint>
#include <vector>

namespace trovdet {

// n hashes: first ones whose seed words hit the seed adjustments (zero,
// negative, the most negative value) and the self-test hash, then random
// ones from `seed`.
std::vector<uint8_t> TestHashes(int n, uint64_t seed);

// The plain core's matrix of `hash` (900 row-major doubles) with draw k
// (1-based, as row `row`'s generator hands them out) replaced by `draw`, by
// crafting the seeded word 334 - k. Returns the crafted word.
uint64_t ForcedMatrix(const uint8_t* hash, bool ulvar, int row, int k, uint64_t draw, double* m);

// Row-major 30x30 matrices for the factorisation's branches: zero and -0
// pivots, ties, the safe-minimum bound, infinities, NaN, random ones.
std::vector<std::vector<double>> EdgeMatrices();

}  // namespace trovdet
