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

// The paths this processor runs: always the portable one, AVX-512 when
// usable.
inline std::vector<Path> usablePaths() {
  std::vector<Path> p = {Path::Portable};
  if (avx512Usable()) p.push_back(Path::Avx512);
  return p;
}

}  // namespace trovdet::fast
