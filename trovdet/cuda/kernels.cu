// The CUDA translation unit of the shared kernel source: the only device
// code of the CUDA backend, compiled to PTX per GPU generation and assembled
// into the fatbin that backend.cc hands to the driver. trov_search.h brings
// the factor kernels of trov_kernel.h with it.
#include "kernel/trov_search.h"
