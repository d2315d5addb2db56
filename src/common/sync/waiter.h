// The wait machinery behind Signal, Chan and Select: one blocked wait is a
// Waiter, and every event source it waits on keeps a reference to it until the
// first event fires it. Not for direct use outside the sync kit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace common::internal {

using Clock = std::chrono::steady_clock;

// One blocked wait on one or more sources; fired at most once.
class Waiter {
 public:
  // Fires the wait with `index` and runs `deliver` under the waiter's lock, so
  // the waiting thread sees what was delivered; false when it had already fired.
  template <typename F>
  bool Fire(int index, F&& deliver) {
    std::lock_guard<std::mutex> lock(mu_);
    if (done_) return false;
    deliver();
    done_ = true;
    fired_ = index;
    cv_.notify_one();
    return true;
  }
  bool Fire(int index) {
    return Fire(index, [] {});
  }

  // True once the wait has fired.
  bool Fired() {
    std::lock_guard<std::mutex> lock(mu_);
    return done_;
  }

  // Blocks until fired or until `deadline` passes (none: no limit); a passed
  // deadline fires the wait with `timeoutIndex`. Returns the index it fired with.
  int Wait(std::optional<Clock::time_point> deadline, int timeoutIndex) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!deadline) {
      cv_.wait(lock, [this] { return done_; });
    } else if (!cv_.wait_until(lock, *deadline, [this] { return done_; })) {
      done_ = true;
      fired_ = timeoutIndex;
    }
    return fired_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  int fired_ = 0;
};

// An event source a Waiter can be attached to. Lock order: the source's own
// lock, then the waiter's; a source never holds two waiters' locks at once.
class Source {
 public:
  // Fires `w` with `index` at once if the event is ready (storing a received
  // value through `slot`), otherwise remembers it until the event happens.
  virtual void Attach(Waiter* w, int index, void* slot) = 0;
  // Forgets `w`; after this returns the source never touches it again.
  virtual void Detach(Waiter* w) = 0;

 protected:
  ~Source() = default;
};

}  // namespace common::internal
