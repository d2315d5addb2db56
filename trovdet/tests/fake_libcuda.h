// The control block of the stand-in NVIDIA driver the CUDA backend's tests
// load (fake_libcuda.cc): what it answers, and what it saw.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "cuda/driver_api.h"

struct FakeCuda {
  // What the driver answers.
  int driverVersion = 12000;  // cuDriverGetVersion: CUDA 12.0, as an R525 driver
  cudrv::CUresult initResult = cudrv::CUDA_SUCCESS;  // cuInit
  int devices = 2;
  // The device's size: multiprocessors, and groups of the factor kernel
  // each holds at once (cuOccupancyMaxActiveBlocksPerMultiprocessor).
  int multiprocessors = 2;
  int groupsPerMultiprocessor = 2;
  // When set, the factor kernel's work is handed to this trov_factor_batch
  // (the CPU backend's, bit-identical and far faster than the plain host
  // code), for tests that search many nonces.
  int64_t (*factorBatch)(uintptr_t, int64_t, int64_t, uintptr_t, uintptr_t) = nullptr;
  long failLaunch = -1;  // the launch (counted from 1) whose kernel faults
  cudrv::CUresult faultCode = cudrv::CUDA_ERROR_LAUNCH_FAILED;

  // What it saw.
  bool lost = false;  // a kernel faulted: every call fails until a reset
  long launches = 0;
  unsigned largestLaunch = 0;  // groups
  // The search hash kernel's launches: first nonce and count, in order.
  std::vector<std::pair<unsigned long long, unsigned>> hashLaunches;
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
