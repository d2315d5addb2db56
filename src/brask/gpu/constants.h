// Values on which the device library's matrix generation and factorisation
// depend, restated for the GPU backend. They are the random source's and the
// proof of work's own constants, so a change there shows here.
#pragma once

#include <cstdint>

#include "brask/qd/lu_factor.h"
#include "consensus/veskrand/rng_source.h"

namespace gpu {

inline constexpr int Dim = qd::MatrixDim;              // matrix order
inline constexpr int rngLen = veskrand::rngLen;        // words of the random source
inline constexpr int rngTap = veskrand::rngTap;        // its lag
inline constexpr int64_t rngMask = veskrand::rngMask;  // 2^63 - 1
inline constexpr int64_t ulvarA = veskrand::seedA;     // seeding step constants
inline constexpr int64_t ulvarR = veskrand::seedR;
inline constexpr int64_t ulvarM = veskrand::seedM;
inline constexpr int64_t zeroSeed = veskrand::zeroSeed;  // the seed standing in for 0
// The safe minimum of the factorisation; the host code never reads it.
[[maybe_unused]] inline const double sfmin = qd::sfmin;

static_assert(Dim == 30 && rngLen == 607 && rngTap == 273);
static_assert(ulvarA == 44485709377909 && ulvarR == 14560720443202 && ulvarM == (int64_t{1} << 48));
static_assert(6 * ulvarA + ulvarR == ulvarM);
static_assert(zeroSeed == 89482311);

}  // namespace gpu
