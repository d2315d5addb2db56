/* Keccak-f[1600], the permutation of Keccak-256, for the device search:
 * 25 lanes of 64 bits, lane x + 5y, 24 rounds of theta, rho, pi, chi and
 * iota as the Keccak reference defines them. Written in the common subset
 * of CUDA C++ and OpenCL C; included after dialect.h, whose trov_u64,
 * TROV_INLINE and TROV_CONSTANT it uses (a host test supplies its own). */
#ifndef TROV_KERNEL_KECCAK_H_
#define TROV_KERNEL_KECCAK_H_

/* The round constants of iota. */
TROV_CONSTANT trov_u64 trov_keccak_rc[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808AULL, 0x8000000080008000ULL,
    0x000000000000808BULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008AULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000AULL,
    0x000000008000808BULL, 0x800000000000008BULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800AULL, 0x800000008000000AULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};

/* Rotation of lane x + 5y by rho, and where pi moves it: lane
 * y + 5((2x + 3y) mod 5). */
TROV_CONSTANT int trov_keccak_rho[25] = {0,  1,  62, 28, 27, 36, 44, 6,  55, 20, 3,  10, 43,
                                         25, 39, 41, 45, 15, 21, 8,  18, 2,  61, 56, 14};
TROV_CONSTANT int trov_keccak_pi[25] = {0,  10, 20, 5, 15, 16, 1,  11, 21, 6, 7,  17, 2,
                                        12, 22, 23, 8, 18, 3,  13, 14, 24, 9, 19, 4};

TROV_INLINE trov_u64 trov_rotl64(trov_u64 v, int n) {
  return (v << n) | (v >> ((64 - n) & 63)); /* n = 0: v | v */
}

/* Applies the 24 rounds to the state a[0..24] in place. */
TROV_INLINE void trov_keccak_f(trov_u64* a) {
  for (int round = 0; round < 24; round++) {
    trov_u64 c[5], b[25];
    for (int x = 0; x < 5; x++) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
    for (int x = 0; x < 5; x++) {
      const trov_u64 d = c[(x + 4) % 5] ^ trov_rotl64(c[(x + 1) % 5], 1);
      for (int y = 0; y < 25; y += 5) a[x + y] ^= d;
    }
    for (int i = 0; i < 25; i++) b[trov_keccak_pi[i]] = trov_rotl64(a[i], trov_keccak_rho[i]);
    for (int y = 0; y < 25; y += 5)
      for (int x = 0; x < 5; x++) a[x + y] = b[x + y] ^ (~b[(x + 1) % 5 + y] & b[(x + 2) % 5 + y]);
    a[0] ^= trov_keccak_rc[round];
  }
}

#endif /* TROV_KERNEL_KECCAK_H_ */
