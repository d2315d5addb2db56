// The per-instruction-set entry points behind kernel.h and the workspace
// they share. Internal to the fast kernel.
#pragma once

#include <cstdint>

namespace trovdet::fast {

// This thread's workspace of at least `bytes` bytes, 64-byte aligned; made
// on first use and grown when needed, kept until the thread ends.
void* ThreadWorkspace(int64_t bytes);

#define TROVDET_FAST_PATH_API                                                         \
  int GroupSize();                                                                    \
  int ChainLanes();                                                                   \
  void FactorSpan(const uint8_t* hashes, int64_t count, bool ulvar, double* diags,    \
                  int32_t* signs);                                                    \
  void BuildSpan(const uint8_t* hashes, int64_t count, bool ulvar, double* matrices); \
  void LuSpan(const double* matrices, int64_t count, double* diags, int32_t* signs);  \
  uint64_t ChainOnly(bool ulvar, int64_t steps);

namespace portable {
TROVDET_FAST_PATH_API
}
namespace avx512 {
TROVDET_FAST_PATH_API
}

#undef TROVDET_FAST_PATH_API

}  // namespace trovdet::fast
