#include "faults.h"

#include <cmath>

#include "events.h"

namespace poolsim {
namespace {

int64_t ms(double seconds) {
  // Far enough in the future for "never" without overflowing.
  return std::isfinite(seconds) && seconds < 1e12 ? static_cast<int64_t>(seconds * 1000)
                                                  : int64_t{1} << 50;
}

}  // namespace

FaultSwitch::FaultSwitch(const Options& o)
    : from_ms_(ms(o.fault_from)), until_ms_(o.heal_after > 0 ? ms(o.heal_after) : 0) {}

bool FaultSwitch::On() const {
  int64_t now = ElapsedMs(), until = until_ms_.load();
  return now >= from_ms_.load() && (until == 0 || now < until);
}

void FaultSwitch::Fault() {
  until_ms_ = 0;
  from_ms_ = ElapsedMs();
}

void FaultSwitch::Heal() { until_ms_ = ElapsedMs(); }

}  // namespace poolsim
