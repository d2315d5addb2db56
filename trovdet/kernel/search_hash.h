/* The header hash of one nonce for the device search: the template's
 * Keccak-256 input split where the nonce's digits go (trov_search_job in
 * trovdet.h, as the host prepares it), the digits written in and the
 * remaining blocks absorbed. Written in the common subset of CUDA C++ and
 * OpenCL C; included after dialect.h, keccak.h and search_nonce.h (a host
 * test supplies the dialect's few names). Lanes are read as stored: the
 * devices are little-endian, as Keccak's lanes are. */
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

/* The first four lanes of the hash of the template with `nonce` (which has
 * job->digits digits): hash byte 8j + k is byte k of out[j], little-endian. */
TROV_INLINE void trov_search_hash(const TROV_GLOBAL trov_search_dev_job* job, trov_u64 nonce,
                                  trov_u64* out) {
  trov_u64 a[25];
  for (int i = 0; i < 25; i++) a[i] = job->state[i];
  trov_u8 text[20];
  const int digits = job->digits;
  trov_nonce_text(nonce, digits, text);
  for (int b = 0; b < job->blocks; b++) {
    for (int i = 0; i < TROV_SEARCH_RATE_LANES; i++)
      a[i] ^= job->tail[TROV_SEARCH_RATE_LANES * b + i];
    for (int d = 0; d < digits; d++) {
      const int at = job->digits_at + d - 8 * TROV_SEARCH_RATE_LANES * b;
      if (at >= 0 && at < 8 * TROV_SEARCH_RATE_LANES)
        a[at / 8] ^= (trov_u64)text[d] << (8 * (at % 8));
    }
    trov_keccak_f(a);
  }
  for (int j = 0; j < 4; j++) out[j] = a[j];
}

#endif /* TROV_KERNEL_SEARCH_HASH_H_ */
