// The fast CPU kernel behind trov_factor_batch: matrix generation with the
// seeding chain on 52-bit multiply-add lanes and only the generator words
// the draws read, and the factorisation eight matrices at a time. Two
// builds of the same code: AVX-512 (F, DQ, VL, IFMA), chosen at run time when
// the processor has it, and portable C++. Both give the bits of the plain
// core (BuildMatrix and luFactor) for every hash.
#pragma once

#include <cstdint>
#include <memory>

namespace trovdet::fast {

enum class Path { Portable, Avx512 };

// Scratch memory for the span functions, 64-byte aligned, grown when a call
// needs more. Whoever calls them owns one per thread that calls at once (the
// CPU backend's pool keeps one per thread of its own), so nothing in the
// library has to be freed when a thread ends: a thread_local with a
// destructor inside a Windows DLL runs after the thread's storage is gone.
class Workspace {
 public:
  // At least `bytes` bytes, valid until the next call.
  void* Reserve(int64_t bytes);

 private:
  struct AlignedFree {
    void operator()(void* p) const;
  };
  std::unique_ptr<void, AlignedFree> block_;
  int64_t size_ = 0;
};

// "portable" or "avx512".
const char* PathName(Path path);

// Whether this processor and operating system run the AVX-512 path.
bool Avx512Usable();

// The path the backend uses: AVX-512 when usable, unless the portable one
// has been forced. Decided once per process.
Path SelectedPath();

// Makes SelectedPath() portable from now on, as on a processor without
// AVX-512: for the test builds only (the shipped library never calls it).
void ForcePortablePath();

// Hashes per round: a span is built this many at a time, then factorised.
int GroupSize(Path path);

// Seeding chains advanced in lock-step on one thread (what ChainOnly runs).
int ChainLanes(Path path);

// Builds and factorises the matrices of `count` 32-byte hashes on the
// calling thread, as trov_factor_batch specifies (30 pivots per hash to
// diags, the swap sign to signs). `path` must be usable.
void FactorSpan(Path path, const uint8_t* hashes, int64_t count, bool ulvar, double* diags,
                int32_t* signs, Workspace& ws);

// Builds the matrices only: 900 row-major doubles per hash.
void BuildSpan(Path path, const uint8_t* hashes, int64_t count, bool ulvar, double* matrices,
               Workspace& ws);

// Factorises `count` given row-major matrices (900 doubles each).
void LuSpan(Path path, const double* matrices, int64_t count, double* diags, int32_t* signs,
            Workspace& ws);

// Runs ChainLanes(path) bare seeding chains `steps` steps each: no words, no
// draws. Returns a checksum so the work cannot be dropped.
uint64_t ChainOnly(Path path, bool ulvar, int64_t steps);

}  // namespace trovdet::fast
