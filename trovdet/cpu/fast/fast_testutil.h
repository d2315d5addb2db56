// Test helpers shared by the fast kernel's tests.
#pragma once

#include <cstdint>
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

// The paths to test: always the portable one, and AVX-512 when the backend
// would select it (not when TROVDET_FORCE_PORTABLE=1 makes the run stand in
// for a processor without it).
inline std::vector<Path> usablePaths() {
  std::vector<Path> p = {Path::Portable};
  if (selectedPath() == Path::Avx512) p.push_back(Path::Avx512);
  return p;
}

}  // namespace trovdet::fast
