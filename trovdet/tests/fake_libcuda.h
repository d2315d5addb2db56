// The control block of the stand-in NVIDIA driver the CUDA backend's tests
// load (fake_libcuda.cc): what it answers, and what it saw.
#pragma once

#include "cuda/driver_api.h"

struct FakeCuda {
  // What the driver answers.
  int driverVersion = 12000;  // cuDriverGetVersion: CUDA 12.0, as an R525 driver
  cudrv::CUresult initResult = cudrv::CUDA_SUCCESS;  // cuInit
  int devices = 2;
  long failLaunch = -1;  // the launch (counted from 1) whose kernel faults
  cudrv::CUresult faultCode = cudrv::CUDA_ERROR_LAUNCH_FAILED;

  // What it saw.
  bool lost = false;  // a kernel faulted: every call fails until a reset
  long launches = 0;
  long badLaunches = 0;     // geometry other than the kernel's, or unknown function
  long deviceAllocs = 0;    // cuMemAlloc calls
  long hostAllocs = 0;      // cuMemHostAlloc calls
  long pageableCopies = 0;  // async copies from or to memory not from cuMemHostAlloc
  long badFrees = 0;        // frees of memory the driver does not hold
  long resets = 0;
  long badImages = 0;        // cuModuleLoadData given something other than a fatbin
  unsigned streamsUsed = 0;  // bit i: stream i ran work
};

// The fake's control block (exported by the fake library).
extern "C" FakeCuda* fake_cuda();
