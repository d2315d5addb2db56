/* The qualifier of the search's filter (search_filter.h), which the host,
 * the CPU backend and both kernel dialects compile: callable from device and host code under CUDA,
 * plain static inline functions elsewhere. */
#ifndef TROVDET_KERNEL_SEARCH_FN_H_
#define TROVDET_KERNEL_SEARCH_FN_H_

#if defined(__CUDACC__)
#define TROV_SEARCH_FN static __device__ __host__ inline
#else
#define TROV_SEARCH_FN static inline
#endif

#endif /* TROVDET_KERNEL_SEARCH_FN_H_ */
