// The fast CPU kernel behind trov_factor_batch: matrix generation with the
// seeding chain on 52-bit multiply-add lanes and only the generator words
// the draws read, and the factorisation eight matrices at a time. Two
// builds of the same code: AVX-512 (F, DQ, VL, IFMA), chosen at run time when
// the processor has it, and portable C++. Both give the bits of the plain
// core (buildMatrix and luFactor) for every hash.
#pragma once

#include <cstdint>

namespace trovdet::fast {

enum class Path { Portable, Avx512 };

// "portable" or "avx512".
const char* pathName(Path path);

// Whether this processor and operating system run the AVX-512 path.
bool avx512Usable();

// The path the backend uses: AVX-512 when usable, unless the environment
// variable TROVDET_FORCE_PORTABLE is "1". Decided once per process.
Path selectedPath();

// Hashes per round: a span is built this many at a time, then factorised.
int groupSize(Path path);

// Seeding chains advanced in lock-step on one thread (what chainOnly runs).
int chainLanes(Path path);

// Builds and factorises the matrices of `count` 32-byte hashes on the
// calling thread, as trov_factor_batch specifies (30 pivots per hash to
// diags, the swap sign to signs). `path` must be usable.
void factorSpan(Path path, const uint8_t* hashes, int64_t count, bool ulvar, double* diags,
                int32_t* signs);

// Builds the matrices only: 900 row-major doubles per hash.
void buildSpan(Path path, const uint8_t* hashes, int64_t count, bool ulvar, double* matrices);

// Factorises `count` given row-major matrices (900 doubles each).
void luSpan(Path path, const double* matrices, int64_t count, double* diags, int32_t* signs);

// Runs chainLanes(path) bare seeding chains `steps` steps each: no words, no
// draws. Returns a checksum so the work cannot be dropped.
uint64_t chainOnly(Path path, bool ulvar, int64_t steps);

}  // namespace trovdet::fast
