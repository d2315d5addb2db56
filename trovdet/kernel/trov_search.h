/* The device search's entry point, trov_search_kernel, beside the factor
 * kernels of trov_kernel.h and with their launch geometry (geometry.h): each
 * thread hashes one nonce (search_hash.h) into the hash scratch, the group
 * builds and factorises its matrices as trov_factor_kernel does, and each
 * thread then keeps its nonce when the filter (search_filter.h) passes it,
 * taking a candidate slot with one atomic increment of *found. Only the
 * candidates and the count leave the device.
 *
 * Arguments: the job (trov_search_dev_job, the bytes of trov_search_job),
 * the first nonce, the count (all nonces of job->digits digits), scratch of
 * 32 bytes, 30 doubles and one int per nonce, the found counter (zeroed by
 * the host), and `capacity` candidate records. */
#ifndef TROV_KERNEL_SEARCH_H_
#define TROV_KERNEL_SEARCH_H_

/* In this order: each uses the ones before. */
/* clang-format off */
#include "trov_kernel.h"
#include "keccak.h"
#include "search_nonce.h"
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

TROV_KERNEL void trov_search_kernel(const TROV_GLOBAL trov_search_dev_job* job, trov_u64 start,
                                    trov_u32 count, TROV_GLOBAL trov_u8* hashes,
                                    TROV_GLOBAL double* pivots, TROV_GLOBAL trov_i32* signs,
                                    TROV_GLOBAL trov_u32* found,
                                    TROV_GLOBAL trov_search_candidate* cands, trov_u32 capacity) {
  TROV_EXCHANGE_SPACE(xc);
  TROV_LU_SHARED(sh);
  const trov_u32 mine = trov_group() * TROV_KERNEL_HASHES_PER_GROUP + (trov_u32)trov_thread();
  if (mine < count) {
    trov_u64 h[4];
    trov_search_hash(job, start + mine, h);
    TROV_GLOBAL trov_u8* out = hashes + 32 * (trov_u64)mine;
    for (int j = 0; j < 32; j++) out[j] = (trov_u8)(h[j / 8] >> (8 * (j % 8)));
  }
  trov_forcing none = {0, 0, 0, 0, 0};
  trov_hash_kernel(hashes, count, (trov_u32)job->ulvar, pivots, signs, none, 1, sh, xc);
  /* The warp's other lanes wrote this thread's pivots. */
  trov_group_barrier();
  if (mine >= count) return;
  double p[30];
  for (int j = 0; j < 30; j++) p[j] = pivots[30 * (trov_u64)mine + j];
  const int sign = signs[mine];
  if (!trov_may_meet(p, sign, job->limit)) return;
  const trov_u32 slot = trov_take_slot(found);
  if (slot >= capacity) return;
  TROV_GLOBAL trov_search_candidate* c = cands + slot;
  c->index = mine;
  c->sign = sign;
  c->reserved = 0;
  for (int j = 0; j < 30; j++) c->pivots[j] = p[j];
}

#endif /* TROV_KERNEL_SEARCH_H_ */
