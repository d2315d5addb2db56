// kortan-gpu-testbuild: kortan-gpu with its test switches, for the black-box
// tests and the soak run; never shipped.
#include <cstdlib>

#include "brask/cmd/kortan-gpu/testbuild.h"

int main(int argc, char** argv) {
  return kortan::Run(argc, argv,
                     kortan::TestStartOptions(std::getenv("KORTAN_TEST_TIME_SCALE"),
                                              std::getenv("KORTAN_TEST_BREAK_SELFTEST")));
}
