// For the tests that call the fast kernel directly (they link it): the
// paths to test, the portable one forced in the runs that stand in for a
// processor without AVX-512, and scratch for the span calls.
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

#include "cpu/fast/kernel.h"

namespace trovdet::fast {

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
