// The AVX-512 build of the eight-state permutation; internal to the sha3
// package. Call only where KeccakAvx512Usable() is true.
#pragma once

#include "crypto/sha3/keccakf_x8.h"

namespace sha3 {

#if defined(__x86_64__)
void KeccakF1600x8Avx512(StatesX8& s);
#endif

}  // namespace sha3
