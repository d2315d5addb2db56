/* The device search's entry points, beside the factor kernels of
 * trov_kernel.h and with their launch geometry (geometry.h). A search of
 * `count` nonces is three launches over the same scratch (32 bytes, 30
 * doubles and one int per nonce):
 *   trov_search_hash_kernel    each thread hashes one nonce (search_hash.h)
 *                              into the hash scratch;
 *   trov_factor_kernel         the matrices of those hashes built and
 *                              factorised, exactly as for trov_factor_batch;
 *   trov_search_filter_kernel  each thread keeps its nonce when the filter
 *                              (search_filter.h) passes it, taking a
 *                              candidate slot with one atomic increment of
 *                              *found (zeroed by the host once a search).
 * A search longer than the scratch holds is several such rounds. Only the
 * candidates and the count leave the device.
 *
 * Three launches rather than one: the matrix build runs at the edge of its
 * register budget, and in one kernel with Keccak (which needs nearly as
 * many registers) the compiler's allocation of the two phases disturbs each
 * other into spills. Apart, each kernel has no stack frame, and the factor
 * kernel is the one trov_factor_batch runs. */
#ifndef TROV_KERNEL_SEARCH_H_
#define TROV_KERNEL_SEARCH_H_

/* In this order: each uses the ones before. */
/* clang-format off */
#include "trov_kernel.h"
#include "keccak.h"
#include "search_filter.h"
#include "search_hash.h"
/* clang-format on */

/* trov_candidate of trovdet.h: 256 bytes. */
typedef struct {
  trov_u64 index;
  trov_i32 sign;
  trov_i32 reserved;
  double pivots[30];
} trov_search_candidate;

#if defined(__OPENCL_VERSION__)
#define trov_take_slot(counter) atomic_inc(counter)
#else
#define trov_take_slot(counter) atomicAdd((counter), 1u)
#endif

/* Arguments: the job (trov_search_dev_job, the bytes of trov_search_job),
 * the first nonce, the count (all nonces of job->digits digits) and the hash
 * scratch. */
TROV_KERNEL void trov_search_hash_kernel(const TROV_GLOBAL trov_search_dev_job* job, trov_u64 start,
                                         trov_u32 count, TROV_GLOBAL trov_u8* hashes) {
  const trov_u32 mine = trov_group() * TROV_KERNEL_HASHES_PER_GROUP + (trov_u32)trov_thread();
  if (mine >= count) return;
  trov_u64 h[4];
  TrovSearchHash(job, start + mine, h);
  /* Byte 8j + k of the hash is byte k of lane j: the devices are
   * little-endian. */
  TROV_GLOBAL trov_u64* out = (TROV_GLOBAL trov_u64*)(hashes + 32 * (trov_u64)mine);
  out[0] = h[0];
  out[1] = h[1];
  out[2] = h[2];
  out[3] = h[3];
}

/* Arguments: the job, the count, the offset of this launch's first nonce
 * from the search's (candidates count their nonces from the search's
 * start, so one counter and one candidate array serve all of a search's
 * launches), the pivot and sign scratch as trov_factor_kernel left it, the
 * found counter and `capacity` candidate records. The pivots are read where
 * the factorisation stored them, never copied into an array of the
 * thread's own. */
TROV_KERNEL void trov_search_filter_kernel(
    const TROV_GLOBAL trov_search_dev_job* job, trov_u32 count, trov_u32 first,
    const TROV_GLOBAL double* pivots, const TROV_GLOBAL trov_i32* signs,
    TROV_GLOBAL trov_u32* found, TROV_GLOBAL trov_search_candidate* cands, trov_u32 capacity) {
  const trov_u32 mine = trov_group() * TROV_KERNEL_HASHES_PER_GROUP + (trov_u32)trov_thread();
  if (mine >= count) return;
  const TROV_GLOBAL double* p = pivots + 30 * (trov_u64)mine;
  const int sign = signs[mine];
  if (!TrovMayMeet(p, sign, job->limit)) return;
  const trov_u32 slot = trov_take_slot(found);
  if (slot >= capacity) return;
  TROV_GLOBAL trov_search_candidate* c = cands + slot;
  c->index = (trov_u64)first + mine;
  c->sign = sign;
  c->reserved = 0;
  for (int j = 0; j < 30; j++) c->pivots[j] = p[j];
}

#endif /* TROV_KERNEL_SEARCH_H_ */
