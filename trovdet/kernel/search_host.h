/* The device search's hashing and filter compiled for the host (tests and
 * the benchmark's instant device library): the few names of the kernels'
 * dialect they use, then the headers in the order they need each other. */
#ifndef TROVDET_KERNEL_SEARCH_HOST_H_
#define TROVDET_KERNEL_SEARCH_HOST_H_

#include <stdint.h>

typedef uint8_t trov_u8;
typedef uint32_t trov_u32;
typedef uint64_t trov_u64;
typedef int32_t trov_i32;
#define TROV_INLINE static inline
#define TROV_CONSTANT static const
#define TROV_GLOBAL
#define TROV_ROLLED
#define trov_opaque_u64(x) ((void)0)

/* In this order: each uses the ones before. */
/* clang-format off */
#include "keccak.h"
#include "search_filter.h"
#include "search_hash.h"
/* clang-format on */

#endif /* TROVDET_KERNEL_SEARCH_HOST_H_ */
