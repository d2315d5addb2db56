/* trovdet: the device library that builds and factorises proof-of-work
 * matrices in bulk. Five C functions, loaded at run time by the miner, and
 * an optional sixth, trov_search_batch, that does the whole search on the
 * device; the miner uses it when the library exports it. An optional
 * trov_device_info describes a device (kind, memory, PCI address).
 *
 * Every argument is one machine word: integers as int64_t, addresses as
 * uintptr_t. Every function returns one machine word as int64_t; callers
 * read an integer result from its low 32 bits as a signed 32-bit value.
 * After a failed call, trov_last_error on the same thread describes it;
 * the text stays readable until that thread's next call into the library.
 * Buffers belong to the caller and are used only during the call. */
#ifndef TROVDET_H_
#define TROVDET_H_

#include <stdint.h>

#if defined(TROVDET_BUILD) && defined(_WIN32)
#define TROVDET_API __declspec(dllexport)
#elif defined(TROVDET_BUILD)
#define TROVDET_API __attribute__((visibility("default")))
#else
#define TROVDET_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The number of devices, 0 or more; negative on failure. */
TROVDET_API int64_t trov_device_count(void);

/* Selects device `index` for the later calls of this thread. 0 on success. */
TROVDET_API int64_t trov_set_device(int64_t index);

/* Writes the name of device `index`, ended by a zero byte, into the `len`
 * bytes at address `buf` (cut to fit). 0 on success. */
TROVDET_API int64_t trov_device_name(int64_t index, uintptr_t buf, int64_t len);

/* The address of a zero-terminated text describing this thread's last
 * failure, or 0 when its last call succeeded. */
TROVDET_API int64_t trov_last_error(void);

/* For each i < count: builds the 30x30 matrix of the 32-byte hash at
 * hashes + 32i (era flag `ulvar`: 1 second-era seeding, 0 first-era),
 * factorises it, and writes its 30 pivots to the doubles at diags + 30i and
 * its swap sign (+1 or -1) to the int32_t at signs + i. 0 on success. */
TROVDET_API int64_t trov_factor_batch(uintptr_t hashes, int64_t count, int64_t ulvar,
                                      uintptr_t diags, uintptr_t signs);

/* ---- The optional search: hashing, factorising and filtering on the device.
 *
 * A header template, serialised and padded for Keccak-256 with a nonce of a
 * given number of decimal digits, is the same byte string for every nonce
 * of that length except for the digits themselves. The host absorbs what
 * comes before the digits once and hands over the rest. */

/* Keccak-256's rate in bytes, and the most message blocks a template may
 * leave from the one holding the first digit to the end. */
#define TROV_SEARCH_RATE 136
#define TROV_SEARCH_MAX_BLOCKS 4

typedef struct trov_search_job {
  /* The Keccak-f[1600] state after absorbing every whole 136-byte block
   * before the block that holds the first digit (all zero when the digits
   * start in the first block); lane i holds message bytes 8i to 8i+7 of a
   * block little-endian, as Keccak defines. */
  uint64_t state[25];
  /* The padded message from the start of that block to its end: `blocks`
   * blocks of 136 bytes, Keccak-256's padding included (domain byte 0x01
   * after the message, 0x80 in the last byte), with zero bytes where the
   * digits go. Bytes past blocks * 136 are ignored. */
  uint8_t tail[TROV_SEARCH_RATE * TROV_SEARCH_MAX_BLOCKS];
  int32_t blocks; /* 1 to TROV_SEARCH_MAX_BLOCKS */
  /* The offset in `tail` of the first digit, and the number of digits (1
   * to 20): nonce n's decimal text, most significant digit first, without
   * leading zeros (0 is "0"), goes at tail[digits_at ...]. */
  int32_t digits_at;
  int32_t digits;
  /* Era flag, as for trov_factor_batch: 1 second-era seeding, 0 first-era. */
  int32_t ulvar;
  /* Filter limit: a hash is a candidate unless TrovMayMeet
   * (trovdet/kernel/search_filter.h) answers 0 for its pivots, swap sign
   * and this limit. 0 or less makes every hash a candidate. */
  double limit;
} trov_search_job;

/* One candidate: the nonce as its offset from the call's start, the swap
 * sign (+1 or -1) and the 30 pivots, as trov_factor_batch would give them
 * for the nonce's hash. 256 bytes. */
typedef struct trov_candidate {
  uint64_t index;
  int32_t sign;
  int32_t reserved; /* written as 0 */
  double pivots[30];
} trov_candidate;

/* For each i < count, the nonce n = start + i (no wrap past 2^64 - 1; every
 * n must have job->digits decimal digits): hashes the template at `job` (a
 * trov_search_job) with n's digits by Keccak-256, builds and factorises the
 * matrix of that hash in era job->ulvar, and keeps i as a candidate when the
 * filter passes it. Writes up to `capacity` candidates, in no particular
 * order, to the trov_candidate records at `cands`, and returns the number
 * of candidates found, which may exceed `capacity`: the excess (found minus
 * capacity) was dropped for lack of room, and which ones were kept is
 * unspecified. Negative on failure (count above 2^31 - 1 included). */
TROVDET_API int64_t trov_search_batch(uintptr_t job, int64_t start, int64_t count, uintptr_t cands,
                                      int64_t capacity);

/* ---- Optional: what a device is, for device lists and for choosing a
 * backend. A library without it still works; callers treat every field as
 * unknown then. */

#define TROV_KIND_GPU 1
#define TROV_KIND_CPU 2
#define TROV_KIND_OTHER 3

typedef struct trov_device_record {
  char backend[16]; /* "CUDA", "OpenCL" or "CPU", zero-terminated */
  int32_t kind;     /* TROV_KIND_*: what runs the kernels */
  int32_t reserved; /* written as 0 */
  uint64_t memory;  /* the device's memory in bytes, 0 when unknown */
  /* The PCI address as "dddd:bb:dd.f" (hex, as lspci and nvidia-smi show
   * it), empty when unknown or not on PCI. */
  char pci[32];
  /* "compute 8.6" (CUDA), the device's OpenCL version text, or empty. */
  char version[96];
} trov_device_record;

/* Fills the first `size` bytes of the trov_device_record at `info` for device
 * `index` (a caller built against a shorter record passes its own size).
 * 0 on success. */
TROVDET_API int64_t trov_device_info(int64_t index, uintptr_t info, int64_t size);

#ifdef __cplusplus
}
#endif

#endif /* TROVDET_H_ */
