/* Launch geometry of the GPU kernels in trov_kernel.h, shared by the host
 * code of every backend and by both kernel dialects (plain C).
 *
 * A launch is ceil(count / TROV_KERNEL_HASHES_PER_GROUP) groups (CUDA
 * blocks, OpenCL work-groups) of TROV_KERNEL_GROUP threads in one dimension,
 * with no dynamic shared memory. Each thread builds the matrix of one hash;
 * each 32-thread warp then factorises its 32 matrices one after another. */
#ifndef TROV_KERNEL_GEOMETRY_H_
#define TROV_KERNEL_GEOMETRY_H_

#define TROV_KERNEL_GROUP 128
#define TROV_KERNEL_HASHES_PER_GROUP 128

/* Groups a CUDA multiprocessor should hold at once: the compiler keeps each
 * thread's registers within 65536 / (TROV_KERNEL_GROUP * this), so that
 * 768 threads (half of an Ampere/Ada multiprocessor) stay resident. */
#define TROV_KERNEL_MIN_GROUPS 6

#endif /* TROV_KERNEL_GEOMETRY_H_ */
