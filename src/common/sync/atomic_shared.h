// A shared reference that one task replaces while others take snapshots of
// it: a snapshot keeps its object alive after the slot has moved on.
//
// std::atomic<std::shared_ptr> would serve, but GCC 12's version releases its
// internal lock after a load with relaxed order, so the load's read of the
// pointer is not ordered before the next store's write: a data race that
// ThreadSanitizer reports and a weakly ordered CPU could turn into a snapshot
// pairing one object with another's reference count. This slot guards the
// pointer with a mutex held only while the reference is copied or swapped;
// no holder ever waits for anything else, and an old object is released
// after the mutex.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace common {

template <typename T>
class AtomicShared {
 public:
  AtomicShared() = default;
  AtomicShared(const AtomicShared&) = delete;
  AtomicShared& operator=(const AtomicShared&) = delete;

  // A snapshot of the current reference (null when empty).
  std::shared_ptr<T> load() const {
    std::lock_guard<std::mutex> lock(mu_);
    return p_;
  }

  // Replaces the reference.
  void store(std::shared_ptr<T> p) { exchange(std::move(p)); }

  // Replaces the reference and returns the one it held.
  std::shared_ptr<T> exchange(std::shared_ptr<T> p) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      p_.swap(p);
    }
    return p;
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<T> p_;
};

}  // namespace common
