// For the test programs that ctest runs a second time with the portable
// permutation forced (the *.forced_portable entries, which set
// KORTAN_FORCE_PORTABLE=1): including this header makes such a run force it
// before any test hashes. Test programs only; the program reads no such
// variable.
#pragma once

#include <cstdlib>
#include <string_view>

#include "crypto/sha3/keccakf_x8.h"

namespace sha3 {

// True when this run forces the portable path.
inline const bool portableForcedByEnvironment = [] {
  const char* force = std::getenv("KORTAN_FORCE_PORTABLE");
  const bool forced = force != nullptr && std::string_view(force) == "1";
  if (forced) ForcePortablePath();
  return forced;
}();

}  // namespace sha3
