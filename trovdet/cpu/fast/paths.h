// The per-instruction-set entry points behind kernel.h and the workspace
// they share. Internal to the fast kernel.
#pragma once

#include <cstdint>

#include "cpu/fast/kernel.h"

namespace trovdet::fast {

#define TROVDET_FAST_PATH_API                                                                      \
  int GroupSize();                                                                                 \
  int ChainLanes();                                                                                \
  void FactorSpan(const uint8_t* hashes, int64_t count, bool ulvar, double* diags, int32_t* signs, \
                  Workspace& ws);                                                                  \
  void BuildSpan(const uint8_t* hashes, int64_t count, bool ulvar, double* matrices,               \
                 Workspace& ws);                                                                   \
  void LuSpan(const double* matrices, int64_t count, double* diags, int32_t* signs,                \
              Workspace& ws);                                                                      \
  uint64_t ChainOnly(bool ulvar, int64_t steps);

namespace portable {
TROVDET_FAST_PATH_API
}
namespace avx512 {
TROVDET_FAST_PATH_API
}

#undef TROVDET_FAST_PATH_API

}  // namespace trovdet::fast
