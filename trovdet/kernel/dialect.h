/* The small dialect layer under trov_kernel.h: the kernels are written once
 * in the common subset of CUDA C++ and OpenCL C, and this header maps what
 * differs between the two: address spaces, integer type names, thread ids,
 * barriers, the exchange of values between the 32 lanes of a warp, and the
 * correctly rounded double operations.
 *
 * Determinants are compared by their bits, so every double operation must be
 * one IEEE operation rounded to nearest, never fused: CUDA uses the explicit
 * _rn intrinsics (the compiler cannot fuse those even without -fmad=false);
 * OpenCL uses plain operators with contraction switched off for the whole
 * program.
 *
 * The lane exchange is a CUDA warp shuffle. OpenCL 1.2 devices need not have
 * sub-groups (PoCL's CPU device has none), so there a warp is 32 consecutive
 * work-items exchanging through local memory between work-group barriers;
 * every work-item of the group must therefore make the same exchanges. */
#ifndef TROV_KERNEL_DIALECT_H_
#define TROV_KERNEL_DIALECT_H_

#define TROV_WARP 32

#if defined(__OPENCL_VERSION__)
/* ---------------------------------------------------------------- OpenCL */
#pragma OPENCL EXTENSION cl_khr_fp64 : enable
#pragma OPENCL FP_CONTRACT OFF

typedef uchar trov_u8;
typedef uint trov_u32;
typedef int trov_i32;
typedef ulong trov_u64;
typedef long trov_i64;

#define TROV_KERNEL __kernel
#define TROV_GLOBAL __global
#define TROV_CONSTANT __constant
#define TROV_LOCAL __local
/* A group-shared array, declared at the top of a kernel. */
#define TROV_SHARED_ARRAY(type, name, n) __local type name[n]
#define TROV_INLINE static inline
/* Loops the CUDA build unrolls so that per-lane arrays live in registers;
 * OpenCL on a CPU is better served by the loop. */
#define TROV_UNROLL
/* A loop kept as a loop, its body already unrolled by hand. */
#define TROV_ROLLED _Pragma("unroll 1")

#define trov_thread() ((int)get_local_id(0))
#define trov_group() ((trov_u32)get_group_id(0))
/* Makes global and local stores of the group visible to the whole group. */
#define trov_group_barrier() barrier(CLK_LOCAL_MEM_FENCE | CLK_GLOBAL_MEM_FENCE)
/* Orders the warp's shared-memory stores before its later loads. */
#define trov_warp_sync() barrier(CLK_LOCAL_MEM_FENCE)
/* Hides how a 32-bit value was made, so the compiler keeps it whole rather
 * than in recomputed parts (which would take more registers). */
#define trov_opaque(x) ((void)0)
#define trov_opaque_u64(x) ((void)0)

/* The exchange space of a warp: 32 words of local memory per warp, declared
 * once in each kernel by TROV_EXCHANGE_SPACE(name). */
typedef __local trov_u64* trov_exchange;
#define TROV_EXCHANGE_SPACE(name)                 \
  __local trov_u64 name##_all[TROV_KERNEL_GROUP]; \
  trov_exchange name = name##_all + (trov_thread() & ~(TROV_WARP - 1))

TROV_INLINE trov_u64 trov_exchange_u64(trov_u64 v, int src, trov_exchange x) {
  const int lane = trov_thread() & (TROV_WARP - 1);
  x[lane] = v;
  barrier(CLK_LOCAL_MEM_FENCE);
  const trov_u64 r = x[src];
  barrier(CLK_LOCAL_MEM_FENCE);
  return r;
}
/* The value v of lane src, for every lane. */
TROV_INLINE trov_u64 TrovShflU64(trov_u64 v, int src, trov_exchange x) {
  return trov_exchange_u64(v, src, x);
}
TROV_INLINE double TrovShflD(double v, int src, trov_exchange x) {
  return as_double(trov_exchange_u64(as_ulong(v), src, x));
}
TROV_INLINE trov_u32 TrovShflXorU32(trov_u32 v, int mask, trov_exchange x) {
  return (trov_u32)trov_exchange_u64(v, (trov_thread() & (TROV_WARP - 1)) ^ mask, x);
}

/* No warp votes: a vote would let one warp of a group skip exchanges that
 * the others make. */
#define TROV_WARP_VOTE 0

TROV_INLINE trov_u32 TrovMulHi(trov_u32 a, trov_u32 b) { return mul_hi(a, b); }
TROV_INLINE trov_u32 TrovBswap32(trov_u32 v) {
  return rotate(v & 0x00FF00FFu, 24u) | rotate(v & 0xFF00FF00u, 8u);
}
TROV_INLINE trov_u32 TrovMinU32(trov_u32 a, trov_u32 b) { return min(a, b); }
TROV_INLINE trov_u32 TrovMaxU32(trov_u32 a, trov_u32 b) { return max(a, b); }
TROV_INLINE trov_u64 TrovBits(double d) { return as_ulong(d); }
TROV_INLINE double TrovFromBits(trov_u64 b) { return as_double(b); }

TROV_INLINE double TrovMul(double a, double b) { return a * b; }
TROV_INLINE double TrovSub(double a, double b) { return a - b; }
TROV_INLINE double TrovFma(double a, double b, double c) { return fma(a, b, c); }
TROV_INLINE double TrovRecip(double a) { return 1.0 / a; }

#else
/* ------------------------------------------------------------------ CUDA */
typedef unsigned char trov_u8;
typedef unsigned int trov_u32;
typedef int trov_i32;
typedef unsigned long long trov_u64;
typedef long long trov_i64;

/* Unmangled entry points; the register budget keeps TROV_KERNEL_MIN_GROUPS
 * groups resident per multiprocessor. */
#define TROV_KERNEL \
  extern "C" __global__ __launch_bounds__(TROV_KERNEL_GROUP, TROV_KERNEL_MIN_GROUPS)
#define TROV_GLOBAL
#define TROV_CONSTANT __constant__
#define TROV_LOCAL
#define TROV_SHARED_ARRAY(type, name, n) __shared__ type name[n]
#define TROV_INLINE static __device__ __forceinline__
#define TROV_UNROLL _Pragma("unroll")
#define TROV_ROLLED _Pragma("unroll 1")

#define trov_thread() ((int)threadIdx.x)
#define trov_group() ((trov_u32)blockIdx.x)
#define trov_group_barrier() __syncthreads()
#define trov_warp_sync() __syncwarp()
#define trov_opaque(x) asm volatile("" : "+r"(x))
#define trov_opaque_u64(x) asm volatile("" : "+l"(x))

typedef int trov_exchange; /* shuffles need no space */
#define TROV_EXCHANGE_SPACE(name) const trov_exchange name = 0

TROV_INLINE trov_u64 TrovShflU64(trov_u64 v, int src, trov_exchange) {
  return __shfl_sync(0xFFFFFFFFu, v, src);
}
TROV_INLINE double TrovShflD(double v, int src, trov_exchange) {
  return __shfl_sync(0xFFFFFFFFu, v, src);
}
TROV_INLINE trov_u32 TrovShflXorU32(trov_u32 v, int mask, trov_exchange) {
  return __shfl_xor_sync(0xFFFFFFFFu, v, mask);
}

TROV_INLINE trov_u32 TrovShflU32(trov_u32 v, int src, trov_exchange) {
  return __shfl_sync(0xFFFFFFFFu, v, src);
}

/* Warp votes: one instruction, the same answer in every lane. */
#define TROV_WARP_VOTE 1
/* The lanes where p holds, one bit each. */
TROV_INLINE trov_u32 TrovBallot(int p) { return __ballot_sync(0xFFFFFFFFu, p); }
/* The lowest lane of a nonzero vote. */
TROV_INLINE int TrovLowestLane(trov_u32 vote) { return __ffs(vote) - 1; }

TROV_INLINE trov_u32 TrovMulHi(trov_u32 a, trov_u32 b) { return __umulhi(a, b); }
TROV_INLINE trov_u32 TrovBswap32(trov_u32 v) { return __byte_perm(v, 0, 0x0123); }
TROV_INLINE trov_u32 TrovMinU32(trov_u32 a, trov_u32 b) { return min(a, b); }
TROV_INLINE trov_u32 TrovMaxU32(trov_u32 a, trov_u32 b) { return max(a, b); }
TROV_INLINE trov_u64 TrovBits(double d) { return (trov_u64)__double_as_longlong(d); }
TROV_INLINE double TrovFromBits(trov_u64 b) { return __longlong_as_double((long long)b); }

TROV_INLINE double TrovMul(double a, double b) { return __dmul_rn(a, b); }
TROV_INLINE double TrovSub(double a, double b) { return __dsub_rn(a, b); }
TROV_INLINE double TrovFma(double a, double b, double c) { return __fma_rn(a, b, c); }
TROV_INLINE double TrovRecip(double a) { return __drcp_rn(a); }

#endif

#endif /* TROV_KERNEL_DIALECT_H_ */
