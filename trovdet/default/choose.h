// The backend the default library forwards to: CUDA when the NVIDIA driver
// loads and has a device, else OpenCL when it has a GPU, else the CPU. The
// backends are the libraries in cuda/, opencl/ and cpu/ beside this one.
#pragma once

#include <string>

#include "default/backend.h"

namespace trovdet::dispatch {

struct Choice {
  Backend backend;
  // Why there is no backend: a GPU driver that is present but failed, or a
  // backend library that would not load. Empty when one was chosen.
  std::string error;
};

// Made once, on first use, and kept for the process's life.
const Choice& Chosen();

}  // namespace trovdet::dispatch
