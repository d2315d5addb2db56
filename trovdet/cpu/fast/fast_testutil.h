// Test helpers shared by the fast kernel's tests and the backends' tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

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

}  // namespace trovdet::fast
