// The fast kernel on AVX-512 with IFMA. Everything defined in this file is
// compiled for that instruction set and runs only after the run-time check;
// the shared headers come first so that their inline functions keep the
// baseline instruction set wherever the linker picks their copy.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "brask/qd/lu_factor.h"
#include "brask/qd/matrix.h"
#include "consensus/veskrand/rng_source.h"
#include "cpu/fast/paths.h"
#include "cpu/fast/row_fallback.h"

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512vl,avx512ifma")
// GCC 12's AVX-512 headers start some intrinsics from an undefined value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "cpu/fast/lanes_avx512.h"
#include "cpu/fast/span.h"

namespace trovdet::fast::avx512 {
namespace {

using Lanes = Avx512Lanes;
constexpr int kVectors = 6;  // 48 chains per core hide the multiply-add latency
// One group (48 hashes, 346 kB of matrices) per round: its matrices are still
// in the core's cache when they are factorised. Longer rounds were measured
// slower once the factorisation stopped using 512-bit arithmetic.
constexpr int kGroups = 1;

}  // namespace

#include "cpu/fast/path_body.h"

}  // namespace trovdet::fast::avx512

#pragma GCC diagnostic pop
#pragma GCC pop_options
