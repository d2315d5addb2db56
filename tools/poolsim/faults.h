// When the simulator's faults are on: from -fault-from until -heal-after,
// unless a test moves the window with a "fault" or "heal" line on standard
// input. Every server asks the one switch of the run.
#pragma once

#include <atomic>
#include <cstdint>

#include "options.h"

namespace poolsim {

class FaultSwitch {
 public:
  explicit FaultSwitch(const Options& o);

  // Whether the faults are on now.
  bool On() const;
  // Turns the faults on from now until Heal.
  void Fault();
  // Turns the faults off from now until Fault.
  void Heal();

 private:
  // Milliseconds on the event clock; until 0 means never.
  std::atomic<int64_t> from_ms_, until_ms_;
};

}  // namespace poolsim
