// Test helpers shared by the fast kernel's tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cpu/fast/kernel.h"

namespace trovdet::fast {

// The 64-bit pattern of a double.
inline uint64_t bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

// Hashes per era in the bit-identity tests: 10,000, or KORTAN_TEST_HASHES
// when set (at least 128, which covers two whole groups and more).
// Sanitizer builds run fewer: they look for memory and threading faults,
// which the full count of the plain build adds nothing to.
inline int BitIdentityHashes() {
  const char* v = std::getenv("KORTAN_TEST_HASHES");
  const int n = v != nullptr ? std::atoi(v) : 0;
  return n <= 0 ? 10000 : n < 128 ? 128 : n;
}

// The test programs that ctest runs a second time as on a processor without
// AVX-512 (the *.forced_portable entries) set TROVDET_FORCE_PORTABLE=1; this
// forces the portable path before any test runs. Test programs only: the
// shipped library reads no such variable.
inline const bool portableForcedByEnvironment = [] {
  const char* force = std::getenv("TROVDET_FORCE_PORTABLE");
  const bool forced = force != nullptr && std::strcmp(force, "1") == 0;
  if (forced) ForcePortablePath();
  return forced;
}();

// Scratch for the span calls of the single-threaded tests.
inline Workspace& TestWorkspace() {
  static Workspace ws;
  return ws;
}

// The paths to test: always the portable one, and AVX-512 when the backend
// would select it (not when the run stands in for a processor without it).
inline std::vector<Path> UsablePaths() {
  std::vector<Path> p = {Path::Portable};
  if (SelectedPath() == Path::Avx512) p.push_back(Path::Avx512);
  return p;
}

}  // namespace trovdet::fast
