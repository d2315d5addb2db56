#include "common/sync/signal.h"

#include <algorithm>
#include <optional>

namespace common {

void Signal::Close() {
  MutexLock lock(mu_);
  if (closed_.load(std::memory_order_relaxed)) return;
  closed_.store(true, std::memory_order_release);
  for (auto& [w, index] : waiters_) w->Fire(index);
  waiters_.clear();
}

void Signal::Wait() {
  internal::Waiter w;
  Attach(&w, 0, nullptr);
  w.Wait(std::nullopt, 0);
  Detach(&w);
}

bool Signal::WaitFor(internal::Clock::duration timeout) {
  internal::Waiter w;
  Attach(&w, 0, nullptr);
  int fired = w.Wait(internal::Clock::now() + timeout, -1);
  Detach(&w);
  return fired == 0;
}

void Signal::Attach(internal::Waiter* w, int index, void*) {
  MutexLock lock(mu_);
  if (closed_.load(std::memory_order_relaxed)) {
    w->Fire(index);
  } else {
    waiters_.emplace_back(w, index);
  }
}

void Signal::Detach(internal::Waiter* w) {
  MutexLock lock(mu_);
  std::erase_if(waiters_, [w](const auto& e) { return e.first == w; });
}

}  // namespace common
