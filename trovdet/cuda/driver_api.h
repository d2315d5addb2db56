// The few types, constants and entry points of the NVIDIA driver API that
// the CUDA backend uses, declared here rather than taken from cuda.h so the
// host side builds with any C++ compiler (mingw-w64 included) and links no
// CUDA library: the driver itself (libcuda.so.1, nvcuda.dll) is loaded at run
// time. Values are the driver's ABI, stable since CUDA 4; every function is
// bound by its exported name, the _v2 names where the driver has them.
#pragma once

#include <cstddef>

#if defined(_WIN32) && !defined(_WIN64)
#define TROV_CUDAAPI __stdcall
#else
#define TROV_CUDAAPI
#endif

namespace cudrv {

using CUresult = int;
using CUdevice = int;
using CUdeviceptr = unsigned long long;
using CUcontext = struct CUctx_st*;
using CUmodule = struct CUmod_st*;
using CUfunction = struct CUfunc_st*;
using CUstream = struct CUstream_st*;
using CUevent = struct CUevent_st*;

inline constexpr CUresult CUDA_SUCCESS = 0;
inline constexpr CUresult CUDA_ERROR_NO_DEVICE = 100;
inline constexpr CUresult CUDA_ERROR_ECC_UNCORRECTABLE = 214;
inline constexpr CUresult CUDA_ERROR_ILLEGAL_ADDRESS = 700;
inline constexpr CUresult CUDA_ERROR_LAUNCH_TIMEOUT = 702;
inline constexpr CUresult CUDA_ERROR_HARDWARE_STACK_ERROR = 714;
inline constexpr CUresult CUDA_ERROR_LAUNCH_FAILED = 719;
inline constexpr CUresult CUDA_ERROR_UNKNOWN = 999;

inline constexpr int CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT = 16;
inline constexpr int CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR = 75;
inline constexpr int CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR = 76;
inline constexpr unsigned CU_STREAM_NON_BLOCKING = 0x1;
inline constexpr unsigned CU_EVENT_DISABLE_TIMING = 0x2;

// One pointer per entry point, named as the driver exports it (see kNames in
// driver.cc for the exact symbol names, in this order).
struct DriverApi {
  CUresult(TROV_CUDAAPI* cuGetErrorName)(CUresult, const char**);
  CUresult(TROV_CUDAAPI* cuGetErrorString)(CUresult, const char**);
  CUresult(TROV_CUDAAPI* cuInit)(unsigned);
  CUresult(TROV_CUDAAPI* cuDriverGetVersion)(int*);
  CUresult(TROV_CUDAAPI* cuDeviceGetCount)(int*);
  CUresult(TROV_CUDAAPI* cuDeviceGet)(CUdevice*, int);
  CUresult(TROV_CUDAAPI* cuDeviceGetName)(char*, int, CUdevice);
  CUresult(TROV_CUDAAPI* cuDeviceGetAttribute)(int*, int, CUdevice);
  CUresult(TROV_CUDAAPI* cuDevicePrimaryCtxRetain)(CUcontext*, CUdevice);
  CUresult(TROV_CUDAAPI* cuDevicePrimaryCtxReset)(CUdevice);
  CUresult(TROV_CUDAAPI* cuCtxSetCurrent)(CUcontext);
  CUresult(TROV_CUDAAPI* cuCtxSynchronize)();
  CUresult(TROV_CUDAAPI* cuModuleLoadData)(CUmodule*, const void*);
  CUresult(TROV_CUDAAPI* cuModuleGetFunction)(CUfunction*, CUmodule, const char*);
  CUresult(TROV_CUDAAPI* cuMemAlloc)(CUdeviceptr*, size_t);
  CUresult(TROV_CUDAAPI* cuMemFree)(CUdeviceptr);
  CUresult(TROV_CUDAAPI* cuMemHostAlloc)(void**, size_t, unsigned);
  CUresult(TROV_CUDAAPI* cuMemFreeHost)(void*);
  CUresult(TROV_CUDAAPI* cuMemcpyHtoDAsync)(CUdeviceptr, const void*, size_t, CUstream);
  CUresult(TROV_CUDAAPI* cuMemcpyDtoHAsync)(void*, CUdeviceptr, size_t, CUstream);
  CUresult(TROV_CUDAAPI* cuStreamCreate)(CUstream*, unsigned);
  CUresult(TROV_CUDAAPI* cuEventCreate)(CUevent*, unsigned);
  CUresult(TROV_CUDAAPI* cuEventRecord)(CUevent, CUstream);
  CUresult(TROV_CUDAAPI* cuEventSynchronize)(CUevent);
  CUresult(TROV_CUDAAPI* cuLaunchKernel)(CUfunction, unsigned, unsigned, unsigned, unsigned,
                                         unsigned, unsigned, unsigned, CUstream, void**, void**);
  CUresult(TROV_CUDAAPI* cuOccupancyMaxActiveBlocksPerMultiprocessor)(int*, CUfunction, int,
                                                                      size_t);
  // Only for describing a device; null when the driver lacks them.
  CUresult(TROV_CUDAAPI* cuDeviceGetPCIBusId)(char*, int, CUdevice);
  CUresult(TROV_CUDAAPI* cuDeviceTotalMem)(size_t*, CUdevice);
};

}  // namespace cudrv
