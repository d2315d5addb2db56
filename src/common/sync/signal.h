// A one-shot broadcast: open until closed, then closed for every present and
// later waiter. Used for stop requests, superseded work and session ends.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#include "common/sync/mutex.h"
#include "common/sync/waiter.h"

namespace common {

class Select;

// final: destroyed only as itself, never through its Source base.
class Signal final : private internal::Source {
 public:
  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  // Closes the signal and releases every waiter; later calls do nothing.
  void Close();
  // True once closed.
  bool Closed() const { return closed_.load(std::memory_order_acquire); }
  // Blocks until closed.
  void Wait();
  // Blocks until closed or `timeout` has passed; true when closed.
  bool WaitFor(internal::Clock::duration timeout);

 private:
  friend class Select;
  void Attach(internal::Waiter* w, int index, void* slot) override;
  void Detach(internal::Waiter* w) override;

  Mutex mu_;
  std::atomic<bool> closed_{false};  // written under mu_
  std::vector<std::pair<internal::Waiter*, int>> waiters_ GUARDED_BY(mu_);
};

}  // namespace common
