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

void PointSensors(StartOptions& o, const char* nvmlLib, const char* sysfsRoot,
                  const char* pciBusId) {
  if (nvmlLib != nullptr && *nvmlLib != '\0') o.health.nvmlPaths = {nvmlLib};
  if (sysfsRoot != nullptr && *sysfsRoot != '\0') o.health.sysfsRoot = sysfsRoot;
  if (pciBusId != nullptr && *pciBusId != '\0') o.health.pciBusId = pciBusId;
}

}  // namespace kortan
