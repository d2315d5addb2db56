// The CPU backend a test loads: the shipped library, or, in the runs that
// stand in for a processor without AVX-512 (TROVDET_FORCE_PORTABLE=1, the
// *.forced_portable entries), its test build fixed on the portable path.
#pragma once

#include <cstdlib>
#include <cstring>

namespace trovdet {

inline const char* CpuLib() {
  const char* force = std::getenv("TROVDET_FORCE_PORTABLE");
  return force != nullptr && std::strcmp(force, "1") == 0 ? TROVDET_CPU_PORTABLE_LIB
                                                          : TROVDET_CPU_LIB;
}

}  // namespace trovdet
