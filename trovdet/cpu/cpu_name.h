// The name the CPU backend gives its one device.
#pragma once

#include <string>

namespace trovdet {

// The processor model from a /proc/cpuinfo text ("model name", else
// "Model", else "Hardware"), or "unknown model".
std::string CpuModel(const std::string& cpuinfo);

// "CPU: <model>, <threads> threads, <path>", the path being the fast
// kernel's code path ("avx512" or "portable").
std::string CpuDeviceName(const std::string& model, int threads, const std::string& path);

}  // namespace trovdet
