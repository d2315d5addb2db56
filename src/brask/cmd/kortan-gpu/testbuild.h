// The test build of the program (kortan-gpu-testbuild): the shipped program's
// start-up with test switches read from the environment, so black-box tests
// can shorten every timeout and period, make the self-test fail, and point
// the GPU sensor readers at stand-ins (KORTAN_TEST_NVML_LIB, a stand-in NVML
// library; KORTAN_TEST_SYSFS_ROOT, a tree in place of /sys;
// KORTAN_TEST_PCI_BUS_ID, the device's PCI bus id).
// The shipped kortan-gpu contains none of this. Depends on start-up.
#pragma once

#include "brask/cmd/kortan-gpu/startup.h"
#include "brask/cmd/kortan-gpu/timing.h"

namespace kortan {

// The values for a KORTAN_TEST_TIME_SCALE text (null when unset): a positive
// finite factor scales the shipped values; anything else leaves them.
Timing TimingForScale(const char* text);

// The start options for the two switches' texts (null when unset): the
// timing for `timeScale`, and a self-test that fails with "trov self-test
// failed: header hash mismatch" when `breakSelfTest` is not empty.
StartOptions TestStartOptions(const char* timeScale, const char* breakSelfTest);

// `o` with the sensor readers pointed at the stand-ins the switches name
// (null when unset): the NVML library path, the sysfs root, the PCI bus id.
void PointSensors(StartOptions& o, const char* nvmlLib, const char* sysfsRoot,
                  const char* pciBusId);

}  // namespace kortan
