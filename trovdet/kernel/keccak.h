/* Keccak-f[1600], the permutation of Keccak-256, for the device search:
 * 25 lanes of 64 bits, lane x + 5y, 24 rounds of theta, rho, pi, chi and
 * iota as the Keccak reference defines them. Written in the common subset
 * of CUDA C++ and OpenCL C; included after dialect.h, whose trov_u64,
 * TROV_INLINE, TROV_CONSTANT and TROV_ROLLED it uses (search_host.h supplies
 * them on the host).
 *
 * Every lane index and rotation is spelled out, so the state lives in
 * registers on a GPU (no array indexed at run time, hence no stack frame)
 * and an OpenCL compiler gets straight-line rounds whatever it unrolls. A
 * round reads one state and writes the other; the rounds alternate between
 * two, so no lane is copied between rounds. */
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

/* v rotated left by n, 0 < n < 64 (a constant at every use). */
#define TROV_ROTL64(v, n) (((v) << (n)) | ((v) >> (64 - (n))))

/* Plane y of the round's output. Pi moves lane x + 5y to lane
 * y + 5((2x + 3y) mod 5), so output lane x' + 5y' comes from input lane
 * ((x' + 3y') mod 5) + 5x', rotated by that lane's rho offset: l0..l4 and
 * r0..r4 are those lanes and offsets for x' = 0..4. Theta's column parity
 * d[x] goes in first, chi last. */
#define TROV_KECCAK_PLANE(y, l0, r0, l1, r1, l2, r2, l3, r3, l4, r4) \
  {                                                                  \
    const trov_u64 b0 = TROV_ROTL64(in[l0] ^ d[(l0) % 5], r0);       \
    const trov_u64 b1 = TROV_ROTL64(in[l1] ^ d[(l1) % 5], r1);       \
    const trov_u64 b2 = TROV_ROTL64(in[l2] ^ d[(l2) % 5], r2);       \
    const trov_u64 b3 = TROV_ROTL64(in[l3] ^ d[(l3) % 5], r3);       \
    const trov_u64 b4 = TROV_ROTL64(in[l4] ^ d[(l4) % 5], r4);       \
    out[5 * (y) + 0] = b0 ^ (~b1 & b2);                              \
    out[5 * (y) + 1] = b1 ^ (~b2 & b3);                              \
    out[5 * (y) + 2] = b2 ^ (~b3 & b4);                              \
    out[5 * (y) + 3] = b3 ^ (~b4 & b0);                              \
    out[5 * (y) + 4] = b4 ^ (~b0 & b1);                              \
  }

/* Theta's column parities, then the parity each column takes. */
#define TROV_KECCAK_PARITY(x) (in[x] ^ in[(x) + 5] ^ in[(x) + 10] ^ in[(x) + 15] ^ in[(x) + 20])

/* One round: out = iota(chi(pi(rho(theta(in))))) with round constant rc. */
TROV_INLINE void TrovKeccakRound(const trov_u64* in, trov_u64* out, trov_u64 rc) {
  const trov_u64 c0 = TROV_KECCAK_PARITY(0), c1 = TROV_KECCAK_PARITY(1), c2 = TROV_KECCAK_PARITY(2),
                 c3 = TROV_KECCAK_PARITY(3), c4 = TROV_KECCAK_PARITY(4);
  trov_u64 d[5];
  d[0] = c4 ^ TROV_ROTL64(c1, 1);
  d[1] = c0 ^ TROV_ROTL64(c2, 1);
  d[2] = c1 ^ TROV_ROTL64(c3, 1);
  d[3] = c2 ^ TROV_ROTL64(c4, 1);
  d[4] = c3 ^ TROV_ROTL64(c0, 1);
  /* Lane 0's offset is 0: its plane takes it unrotated. */
  {
    const trov_u64 b0 = in[0] ^ d[0];
    const trov_u64 b1 = TROV_ROTL64(in[6] ^ d[1], 44);
    const trov_u64 b2 = TROV_ROTL64(in[12] ^ d[2], 43);
    const trov_u64 b3 = TROV_ROTL64(in[18] ^ d[3], 21);
    const trov_u64 b4 = TROV_ROTL64(in[24] ^ d[4], 14);
    out[0] = b0 ^ (~b1 & b2) ^ rc;
    out[1] = b1 ^ (~b2 & b3);
    out[2] = b2 ^ (~b3 & b4);
    out[3] = b3 ^ (~b4 & b0);
    out[4] = b4 ^ (~b0 & b1);
  }
  TROV_KECCAK_PLANE(1, 3, 28, 9, 20, 10, 3, 16, 45, 22, 61)
  TROV_KECCAK_PLANE(2, 1, 1, 7, 6, 13, 25, 19, 8, 20, 18)
  TROV_KECCAK_PLANE(3, 4, 27, 5, 36, 11, 10, 17, 15, 23, 56)
  TROV_KECCAK_PLANE(4, 2, 62, 8, 55, 14, 39, 15, 41, 21, 2)
}

#undef TROV_KECCAK_PARITY
#undef TROV_KECCAK_PLANE

/* Applies the 24 rounds to the state a[0..24] in place, two rounds per
 * loop turn (a to t, t back to a). */
TROV_INLINE void TrovKeccakF(trov_u64* a) {
  trov_u64 t[25];
  TROV_ROLLED
  for (int round = 0; round < 24; round += 2) {
    TrovKeccakRound(a, t, trov_keccak_rc[round]);
    TrovKeccakRound(t, a, trov_keccak_rc[round + 1]);
  }
}

#endif /* TROV_KERNEL_KECCAK_H_ */
