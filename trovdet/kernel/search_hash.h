/* The header hash of one nonce for the device search: the template's
 * Keccak-256 input split where the nonce's digits go (trov_search_job in
 * trovdet.h, as the host prepares it), the digits written in and the
 * remaining blocks absorbed. Written in the common subset of CUDA C++ and
 * OpenCL C; included after dialect.h and keccak.h (a host test supplies the
 * dialect's few names). Lanes are read as stored: the devices are
 * little-endian, as Keccak's lanes are.
 *
 * Everything a thread holds is addressed with indices known at compile
 * time, so it stays in registers on a GPU: the nonce's text is formed as
 * lane-sized words, shifted to where the job puts it, and each absorbed lane
 * picks its digit word by selection over the four lanes the digits can
 * touch. */
#ifndef TROV_KERNEL_SEARCH_HASH_H_
#define TROV_KERNEL_SEARCH_HASH_H_

#define TROV_SEARCH_RATE_LANES 17

/* trov_search_job as the device reads it: the same bytes, the tail as
 * lanes. */
typedef struct {
  trov_u64 state[25];
  trov_u64 tail[4 * TROV_SEARCH_RATE_LANES];
  trov_i32 blocks;
  trov_i32 digits_at;
  trov_i32 digits;
  trov_i32 ulvar;
  double limit;
} trov_search_dev_job;

/* A nonce's digits as the lanes of the tail they are XORed into: w0..w3
 * go into tail lanes first..first + 3 (counting across blocks); a lane
 * before the tail's start (first < 0) holds only zero bytes. */
typedef struct {
  trov_u64 w0, w1, w2, w3;
  int first;
} trov_digit_lanes;

/* Byte p of the nonce's text aligned to the right of 20 bytes (p = 19 the
 * units digit), put into `word` at bit `shift`; v then drops that digit.
 * Positions left of the text's n digits stay zero. The opaque v keeps the
 * divisions a chain: a compiler would otherwise form v / 10^k for every k
 * at once, each in registers of its own. */
#define TROV_DIGIT(word, shift, p)                                                      \
  do {                                                                                  \
    const trov_u64 q = v / 10;                                                          \
    word |= (trov_u64)((p) >= 20 - n ? (trov_u32)(v - 10 * q) + 0x30u : 0u) << (shift); \
    v = q;                                                                              \
    trov_opaque_u64(v);                                                                 \
  } while (0)

/* The lanes of `nonce`'s text (n digits), placed where the job puts its
 * first digit: tail byte digits_at. */
TROV_INLINE trov_digit_lanes TrovNonceLanes(trov_u64 nonce, int n, int digits_at) {
  /* The text right-aligned in 20 bytes: r0 bytes 0-7, r1 8-15, r2 16-19. */
  trov_u64 v = nonce, r0 = 0, r1 = 0, r2 = 0;
  TROV_DIGIT(r2, 24, 19);
  TROV_DIGIT(r2, 16, 18);
  TROV_DIGIT(r2, 8, 17);
  TROV_DIGIT(r2, 0, 16);
  TROV_DIGIT(r1, 56, 15);
  TROV_DIGIT(r1, 48, 14);
  TROV_DIGIT(r1, 40, 13);
  TROV_DIGIT(r1, 32, 12);
  TROV_DIGIT(r1, 24, 11);
  TROV_DIGIT(r1, 16, 10);
  TROV_DIGIT(r1, 8, 9);
  TROV_DIGIT(r1, 0, 8);
  TROV_DIGIT(r0, 56, 7);
  TROV_DIGIT(r0, 48, 6);
  TROV_DIGIT(r0, 40, 5);
  TROV_DIGIT(r0, 32, 4);
  TROV_DIGIT(r0, 24, 3);
  TROV_DIGIT(r0, 16, 2);
  TROV_DIGIT(r0, 8, 1);
  TROV_DIGIT(r0, 0, 0);
  /* Byte p goes to tail byte digits_at + n - 20 + p; counted from 24 bytes
   * earlier that is never negative, which gives the lane and the shift. */
  const int at = digits_at + n - 20 + 24;
  const int shift = 8 * (at & 7);
  trov_digit_lanes d;
  d.first = (at >> 3) - 3;
  /* (x >> 1) >> (63 - shift) is x >> (64 - shift), and 0 for shift 0. */
  d.w0 = r0 << shift;
  d.w1 = (r1 << shift) | ((r0 >> 1) >> (63 - shift));
  d.w2 = (r2 << shift) | ((r1 >> 1) >> (63 - shift));
  d.w3 = (r2 >> 1) >> (63 - shift);
  return d;
}

#undef TROV_DIGIT

/* The digit word of tail lane first + k: one of four, or zero. */
TROV_INLINE trov_u64 TrovDigitLane(const trov_digit_lanes* d, int k) {
  const trov_u64 low = k == 0 ? d->w0 : k == 1 ? d->w1 : 0;
  const trov_u64 high = k == 2 ? d->w2 : k == 3 ? d->w3 : 0;
  return low | high;
}

/* The first four lanes of the hash of the template with `nonce` (which has
 * job->digits digits): hash byte 8j + k is byte k of out[j], little-endian. */
TROV_INLINE void TrovSearchHash(const TROV_GLOBAL trov_search_dev_job* job, trov_u64 nonce,
                                trov_u64* out) {
  trov_u64 a[25];
  a[0] = job->state[0], a[1] = job->state[1], a[2] = job->state[2], a[3] = job->state[3];
  a[4] = job->state[4], a[5] = job->state[5], a[6] = job->state[6], a[7] = job->state[7];
  a[8] = job->state[8], a[9] = job->state[9], a[10] = job->state[10], a[11] = job->state[11];
  a[12] = job->state[12], a[13] = job->state[13], a[14] = job->state[14];
  a[15] = job->state[15], a[16] = job->state[16], a[17] = job->state[17];
  a[18] = job->state[18], a[19] = job->state[19], a[20] = job->state[20];
  a[21] = job->state[21], a[22] = job->state[22], a[23] = job->state[23];
  a[24] = job->state[24];
  const int blocks = job->blocks;
  TROV_ROLLED
  for (int b = 0; b < blocks; b++) {
    const TROV_GLOBAL trov_u64* t = job->tail + TROV_SEARCH_RATE_LANES * b;
    /* Formed again for each block rather than held through the permutation,
     * where registers are scarcest (the opaque nonce keeps the compiler from
     * hoisting the digits out of the loop). */
    trov_u64 v = nonce;
    trov_opaque_u64(v);
    const trov_digit_lanes d = TrovNonceLanes(v, job->digits, job->digits_at);
    /* Tail lane i of this block is digit lane i - k0. */
    const int k0 = d.first - TROV_SEARCH_RATE_LANES * b;
#define TROV_ABSORB(i) a[i] ^= t[i] ^ TrovDigitLane(&d, (i)-k0)
    TROV_ABSORB(0);
    TROV_ABSORB(1);
    TROV_ABSORB(2);
    TROV_ABSORB(3);
    TROV_ABSORB(4);
    TROV_ABSORB(5);
    TROV_ABSORB(6);
    TROV_ABSORB(7);
    TROV_ABSORB(8);
    TROV_ABSORB(9);
    TROV_ABSORB(10);
    TROV_ABSORB(11);
    TROV_ABSORB(12);
    TROV_ABSORB(13);
    TROV_ABSORB(14);
    TROV_ABSORB(15);
    TROV_ABSORB(16);
#undef TROV_ABSORB
    TrovKeccakF(a);
  }
  out[0] = a[0];
  out[1] = a[1];
  out[2] = a[2];
  out[3] = a[3];
}

#endif /* TROV_KERNEL_SEARCH_HASH_H_ */
