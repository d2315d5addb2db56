// Which pool of an operator's list a run uses: the first (the primary) until
// a number of sessions in a row fail, then the next, and from a backup the
// primary again once its retry time has come and it answers. A list of one
// pool never moves. Depends on the timing.
#pragma once

#include <cstddef>
#include <optional>

#include "brask/cmd/kortan-gpu/timing.h"

namespace kortan {

class Failover {
 public:
  Failover(size_t pools, int failAfter, Duration primaryRetry)
      : pools_(pools), failAfter_(failAfter), primaryRetry_(primaryRetry) {}

  size_t current() const { return current_; }
  bool onBackup() const { return current_ != 0; }

  // A session with the current pool ended, `failed` when it never brought a
  // job. Returns the pool moved to when this failure was the last one
  // allowed in a row.
  std::optional<size_t> SessionEnded(bool failed, SteadyTime now);

  // Whether the primary is due for another try (only on a backup).
  bool PrimaryDue(SteadyTime now) const { return onBackup() && now >= primaryDue_; }
  SteadyTime primaryDue() const { return primaryDue_; }
  // The primary was tried and did not answer: the next try waits a period.
  void PrimaryStillDown(SteadyTime now) { primaryDue_ = now + primaryRetry_; }
  // The primary answered: the run goes back to it.
  void BackToPrimary();

 private:
  size_t pools_;
  int failAfter_;
  Duration primaryRetry_;
  size_t current_ = 0;
  int failedInRow_ = 0;
  SteadyTime primaryDue_{};
};

}  // namespace kortan
