/* trovdet: the device library that builds and factorises proof-of-work
 * matrices in bulk. Five C functions, loaded at run time by the miner.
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

#if defined(TROVDET_BUILD)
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

#ifdef __cplusplus
}
#endif

#endif /* TROVDET_H_ */
