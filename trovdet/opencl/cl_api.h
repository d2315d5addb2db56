// The OpenCL functions the backend uses, bound at run time from the ICD
// loader (libOpenCL.so.1 on Linux, OpenCL.dll on Windows) so the library
// loads on machines without OpenCL and builds the same way everywhere.
#pragma once

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <string>

#include "common/status.h"

namespace trovdet::opencl {

// The ICD loader's file name, as the platform's loader finds it.
#if defined(_WIN32)
inline constexpr char kIcdLoader[] = "OpenCL.dll";
#else
inline constexpr char kIcdLoader[] = "libOpenCL.so.1";
#endif

struct Api {
  decltype(&::clGetPlatformIDs) GetPlatformIDs;
  decltype(&::clGetPlatformInfo) GetPlatformInfo;
  decltype(&::clGetDeviceIDs) GetDeviceIDs;
  decltype(&::clGetDeviceInfo) GetDeviceInfo;
  decltype(&::clCreateContext) CreateContext;
  decltype(&::clCreateCommandQueue) CreateCommandQueue;
  decltype(&::clCreateProgramWithSource) CreateProgramWithSource;
  decltype(&::clBuildProgram) BuildProgram;
  decltype(&::clGetProgramBuildInfo) GetProgramBuildInfo;
  decltype(&::clCreateKernel) CreateKernel;
  decltype(&::clSetKernelArg) SetKernelArg;
  decltype(&::clCreateBuffer) CreateBuffer;
  decltype(&::clEnqueueWriteBuffer) EnqueueWriteBuffer;
  decltype(&::clEnqueueReadBuffer) EnqueueReadBuffer;
  decltype(&::clEnqueueNDRangeKernel) EnqueueNDRangeKernel;
  decltype(&::clFinish) Finish;
  decltype(&::clReleaseMemObject) ReleaseMemObject;
  decltype(&::clReleaseKernel) ReleaseKernel;
  decltype(&::clReleaseProgram) ReleaseProgram;
  decltype(&::clReleaseCommandQueue) ReleaseCommandQueue;
  decltype(&::clReleaseContext) ReleaseContext;
};

// The bound functions, loaded on first use and kept for the process's life;
// an error when there is no ICD loader or it lacks one of the functions.
common::Result<const Api*> api();

// What the ICD loader's clGetPlatformIDs answers when no platform is
// installed (cl_khr_icd's CL_PLATFORM_NOT_FOUND_KHR).
inline constexpr cl_int kPlatformNotFound = -1001;

// "<what>: OpenCL error <code> (<name>)" for a failed call.
common::Status ClError(const std::string& what, cl_int code);

}  // namespace trovdet::opencl
