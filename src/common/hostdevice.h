// Marks functions that compile both for the host and as CUDA device code, so
// the matrix generation and factorisation have one definition for every backend.
#pragma once

#if defined(__CUDACC__)
#define TROV_HD __host__ __device__
#define TROV_FORCEINLINE __forceinline__
#else
#define TROV_HD
#define TROV_FORCEINLINE inline __attribute__((always_inline))
#endif
