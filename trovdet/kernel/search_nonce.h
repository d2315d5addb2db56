/* A nonce's decimal text, as the header's witness carries it: the digit
 * count and the digits, most significant first, without leading zeros.
 * Plain C, shared by the host and the CPU backend so both split and write
 * nonces the same way (the GPU kernels form the same text in registers,
 * search_hash.h). */
#ifndef TROVDET_KERNEL_SEARCH_NONCE_H_
#define TROVDET_KERNEL_SEARCH_NONCE_H_

#include <stdint.h>

/* The number of decimal digits of v, 1 to 20. */
static inline int TrovNonceDigits(uint64_t v) {
  int n = 1;
  while (v >= 10) {
    v /= 10;
    n++;
  }
  return n;
}

/* Writes the n decimal digits of v (which has n digits) as ASCII to out. */
static inline void TrovNonceText(uint64_t v, int n, uint8_t* out) {
  for (int d = n - 1; d >= 0; d--) {
    out[d] = (uint8_t)('0' + v % 10);
    v /= 10;
  }
}

#endif /* TROVDET_KERNEL_SEARCH_NONCE_H_ */
