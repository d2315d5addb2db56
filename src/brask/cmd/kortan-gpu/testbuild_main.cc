// kortan-gpu-testbuild: kortan-gpu with its test switches, for the black-box
// tests and the soak run; never shipped.
#include <cstdlib>

#include "brask/cmd/kortan-gpu/testbuild.h"

int main(int argc, char** argv) {
  kortan::StartOptions o = kortan::TestStartOptions(std::getenv("KORTAN_TEST_TIME_SCALE"),
                                                    std::getenv("KORTAN_TEST_BREAK_SELFTEST"));
  kortan::PointSensors(o, std::getenv("KORTAN_TEST_NVML_LIB"),
                       std::getenv("KORTAN_TEST_SYSFS_ROOT"),
                       std::getenv("KORTAN_TEST_PCI_BUS_ID"));
  return kortan::Run(argc, argv, o);
}
