// The fast CPU kernel behind trov_factor_batch: matrix generation with the
// seeding chain on 52-bit multiply-add lanes and only the generator words
// the draws read, and the factorisation eight matrices at a time. Two
// builds of the same code: AVX-512 (F, DQ, VL, IFMA), chosen at run time when
// the processor has it, and portable C++. Both give the bits of the plain
// core (BuildMatrix and luFactor) for every hash.
#pragma once

#include <cstdint>

namespace trovdet::fast {

enum class Path { Portable, Avx512 };

// "portable" or "avx512".
const char* PathName(Path path);

// Whether this processor and operating system run the AVX-512 path.
bool Avx512Usable();

// The path the backend uses: AVX-512 when usable, unless the environment
// variable TROVDET_FORCE_PORTABLE is "1". Decided once per process.
Path SelectedPath();

// Hashes per round: a span is built this many at a time, then factorised.
int GroupSize(Path path);

// Seeding chains advanced in lock-step on one thread (what ChainOnly runs).
int ChainLanes(Path path);

// Builds and factorises the matrices of `count` 32-byte hashes on the
// calling thread, as trov_factor_batch specifies (30 pivots per hash to
// diags, the swap sign to signs). `path` must be usable.
void FactorSpan(Path path, const uint8_t* hashes, int64_t count, bool ulvar, double* diags,
                int32_t* signs);

// Builds the matrices only: 900 row-major doubles per hash.
void BuildSpan(Path path, const uint8_t* hashes, int64_t count, bool ulvar, double* matrices);

// Factorises `count` given row-major matrices (900 doubles each).
void LuSpan(Path path, const double* matrices, int64_t count, double* diags, int32_t* signs);

// Runs ChainLanes(path) bare seeding chains `steps` steps each: no words, no
// draws. Returns a checksum so the work cannot be dropped.
uint64_t ChainOnly(Path path, bool ulvar, int64_t steps);

}  // namespace trovdet::fast
