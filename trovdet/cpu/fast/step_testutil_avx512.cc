// The AVX-512 instance of the step helper, compiled like path_avx512.cc.
#include <cstdint>

#include "consensus/veskrand/rng_source.h"

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512vl,avx512ifma")
// GCC 12's AVX-512 headers start some intrinsics from an undefined value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "cpu/fast/lanes_avx512.h"
#include "cpu/fast/step_testutil.h"

namespace trovdet::fast {

void StepAvx512(const int64_t* x, const int64_t* mix, bool ulvar, int64_t* out) {
  StepLanes<Avx512Lanes>(x, mix, ulvar, out);
}

}  // namespace trovdet::fast

#pragma GCC diagnostic pop
#pragma GCC pop_options
