// The name the CPU backend gives its one device.
#pragma once

#include <string>

namespace trovdet {

// The processor's own brand string (CPUID leaves 0x80000002 to 0x80000004)
// on x86-64, the same text on Linux and Windows; empty where there is none.
std::string CpuBrand();

// The brand string's 48 bytes as text: up to the first zero byte, without
// the blanks some processors pad it with at either end.
std::string BrandText(const char (&raw)[48]);

// The processor's name: its brand string, else (on other processors, on
// Linux) the model that /proc/cpuinfo names, else "unknown model".
std::string CpuModelName();

// The processor model from a /proc/cpuinfo text ("model name", else
// "Model", else "Hardware"), or "unknown model".
std::string CpuModel(const std::string& cpuinfo);

// "CPU: <model>, <threads> threads, <path>", the path being the fast
// kernel's code path ("avx512" or "portable").
std::string CpuDeviceName(const std::string& model, int threads, const std::string& path);

}  // namespace trovdet
