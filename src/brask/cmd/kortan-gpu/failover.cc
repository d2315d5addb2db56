#include "brask/cmd/kortan-gpu/failover.h"

namespace kortan {

std::optional<size_t> Failover::SessionEnded(bool failed, SteadyTime now) {
  if (!failed) {
    failedInRow_ = 0;
    return std::nullopt;
  }
  if (pools_ < 2 || ++failedInRow_ < failAfter_) return std::nullopt;
  current_ = (current_ + 1) % pools_;
  failedInRow_ = 0;
  primaryDue_ = now + primaryRetry_;
  return current_;
}

void Failover::BackToPrimary() {
  current_ = 0;
  failedInRow_ = 0;
}

}  // namespace kortan
