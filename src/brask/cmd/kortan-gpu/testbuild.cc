#include "brask/cmd/kortan-gpu/testbuild.h"

#include <cmath>
#include <cstdlib>

#include "brask/qd/selftest.h"

namespace kortan {

Timing TimingForScale(const char* text) {
  if (text == nullptr || *text == '\0') return Timing{};
  char* end = nullptr;
  double factor = std::strtod(text, &end);
  if (*end != '\0' || !std::isfinite(factor) || factor <= 0) return Timing{};
  return ScaledTiming(factor);
}

StartOptions TestStartOptions(const char* timeScale, const char* breakSelfTest) {
  StartOptions o;
  o.timing = TimingForScale(timeScale);
  if (breakSelfTest != nullptr && *breakSelfTest != '\0') {
    // The stored block checked against a hash it cannot have.
    o.selfTest = [] { return qd::SelfTestOn(qd::selfTestHeader, "0x"); };
  }
  return o;
}

}  // namespace kortan
