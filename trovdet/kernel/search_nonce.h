/* A nonce's decimal text, as the header's witness carries it: the digit
 * count and the digits, most significant first, without leading zeros.
 * Written in the common subset of C, C++, CUDA C++ and OpenCL C, so the
 * host and every backend split and write nonces the same way. */
#ifndef TROVDET_KERNEL_SEARCH_NONCE_H_
#define TROVDET_KERNEL_SEARCH_NONCE_H_

#if defined(__OPENCL_VERSION__)
#define TROV_NONCE_U64 ulong
#define TROV_NONCE_U8 uchar
#else
#include <stdint.h>
#define TROV_NONCE_U64 uint64_t
#define TROV_NONCE_U8 uint8_t
#endif

#include "search_fn.h"

/* The number of decimal digits of v, 1 to 20. */
TROV_SEARCH_FN int trov_nonce_digits(TROV_NONCE_U64 v) {
  int n = 1;
  while (v >= 10) {
    v /= 10;
    n++;
  }
  return n;
}

/* Writes the n decimal digits of v (which has n digits) as ASCII to out. */
TROV_SEARCH_FN void trov_nonce_text(TROV_NONCE_U64 v, int n, TROV_NONCE_U8* out) {
  for (int d = n - 1; d >= 0; d--) {
    out[d] = (TROV_NONCE_U8)('0' + v % 10);
    v /= 10;
  }
}

#endif /* TROVDET_KERNEL_SEARCH_NONCE_H_ */
