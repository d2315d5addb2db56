// The OpenCL program text: the shared kernel source (trovdet/kernel/) with
// its local headers and the generator's cooked values inlined, embedded at
// build time so the library needs no files at run time.
#pragma once

#include <cstddef>

namespace trovdet::opencl {

extern const char kKernelSource[];
extern const size_t kKernelSourceSize;  // bytes, without a terminating zero

}  // namespace trovdet::opencl
