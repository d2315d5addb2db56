// Keccak-f[1600] on eight independent states at once, for hashing many
// messages that share their length (the mining loop's nonces). Two builds of
// the permutation give the same bits: AVX-512, chosen at run time when the
// processor has it, and a portable one (eight scalar permutations).
#pragma once

#include <cstdint>

namespace sha3 {

// States permuted by one call.
inline constexpr int keccakWays = 8;

// A group of eight states, lane-major: lane i of state k is lanes[i][k].
struct alignas(64) StatesX8 {
  uint64_t lanes[25][keccakWays];
};

enum class KeccakPath { Portable, Avx512 };

// "portable" or "avx512".
const char* KeccakPathName(KeccakPath path);

// Whether this processor and operating system run the AVX-512 path.
bool KeccakAvx512Usable();

// The path KeccakF1600x8 takes: AVX-512 when usable, unless the portable one
// was forced before. Decided once per process, at the first call.
KeccakPath SelectedKeccakPath();

// Makes the process take the portable path, as on a processor without
// AVX-512, for the test and benchmark programs that check both paths; must
// come before the first SelectedKeccakPath. The program never calls it.
void ForcePortablePath();

// Applies Keccak-f[1600] to each of the eight states in place.
void KeccakF1600x8(StatesX8& s);

// The same on a given path, which must be usable. For tests and benchmarks.
void KeccakF1600x8On(KeccakPath path, StatesX8& s);

}  // namespace sha3
