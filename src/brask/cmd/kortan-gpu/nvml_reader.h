// GPU readings from NVIDIA's management library (NVML), loaded at run time
// so the program has no hard dependency on it: temperature, power, fan,
// shader and memory clocks and throttle reasons of the run's device, found
// by its PCI bus id or, without one, by a unique name. Depends on the health
// types and the platform's library loader.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "brask/cmd/kortan-gpu/health.h"

namespace kortan {

// Where NVIDIA installs NVML: libnvidia-ml.so.1 on Linux; nvml.dll in the
// system directory on Windows, or under NVSMI with older drivers.
std::vector<std::string> NvmlPaths();

// A reader for `device` through the NVML library at one of `paths` (the
// first that loads); null when none loads, NVML does not start, or no NVML
// device matches.
std::unique_ptr<HealthReader> OpenNvmlReader(const std::vector<std::string>& paths,
                                             const DeviceIdentity& device);

}  // namespace kortan
