// The test build of the program (kortan-gpu-testbuild): the shipped program's
// start-up with two test switches read from the environment, so black-box
// tests can shorten every timeout and period and make the self-test fail.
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

}  // namespace kortan
