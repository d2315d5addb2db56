// GPU readings from the Linux kernel's hwmon files (amdgpu and other
// drivers that expose them): temperature, power, fan and clocks of the
// device at a PCI bus id, under a sysfs root that tests point at a tree of
// their own. Depends on the health types.
#pragma once

#include <memory>
#include <string>

#include "brask/cmd/kortan-gpu/health.h"

namespace kortan {

// A reader for the hwmon directory of the PCI device `pciBusId` under
// `sysfsRoot` ("/sys" on a real machine); null when the device has none.
std::unique_ptr<HealthReader> OpenHwmonReader(const std::string& sysfsRoot,
                                              const std::string& pciBusId);

}  // namespace kortan
