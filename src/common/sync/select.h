// A wait on the first of several events: signals closing, values arriving on
// queues, and a deadline. Build one Select per wait, add the cases, then wait
// once; ready cases win over the deadline, earlier cases over later ones.
#pragma once

#include <optional>
#include <vector>

#include "common/sync/chan.h"
#include "common/sync/signal.h"
#include "common/sync/waiter.h"

namespace common {

class Select {
 public:
  // Returned by a wait whose deadline passed before any case fired.
  static constexpr int kTimeout = -1;

  // Adds a case that fires once `s` is closed; a null `s` never fires.
  // Returns the case's index.
  int OnSignal(Signal* s) { return add(s, nullptr); }
  int OnSignal(Signal& s) { return add(&s, nullptr); }

  // Adds a case that fires when a value can be taken from `c` (stored in
  // `out`, which must be empty) or when `c` is closed and empty (`out` stays
  // empty). Returns the case's index.
  template <typename T>
  int OnRecv(Chan<T>& c, std::optional<T>& out) {
    return add(&c, &out);
  }

  // Waits for the first case; returns its index.
  int Wait() { return run(std::nullopt); }
  // Waits for the first case or the deadline; returns the index or kTimeout.
  int WaitUntil(internal::Clock::time_point deadline) { return run(deadline); }
  int WaitFor(internal::Clock::duration timeout) { return run(internal::Clock::now() + timeout); }

 private:
  struct Case {
    internal::Source* src;
    void* slot;
  };
  int add(internal::Source* src, void* slot);
  int run(std::optional<internal::Clock::time_point> deadline);

  std::vector<Case> cases_;
};

}  // namespace common
