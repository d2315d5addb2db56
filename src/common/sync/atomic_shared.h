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

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "common/sync/mutex.h"

namespace common {

template <typename T>
class AtomicShared {
 public:
  AtomicShared() = default;
  AtomicShared(const AtomicShared&) = delete;
  AtomicShared& operator=(const AtomicShared&) = delete;

  // A snapshot of the current reference (null when empty).
  std::shared_ptr<T> load() const {
    MutexLock lock(mu_);
    return p_;
  }

  // A snapshot and the version it belongs to.
  std::shared_ptr<T> load(uint64_t& version) const {
    MutexLock lock(mu_);
    version = version_.load(std::memory_order_relaxed);
    return p_;
  }

  // The number of replacements so far, read without the lock: while it still
  // equals the version of a snapshot, that snapshot is the current reference,
  // so a reader can keep one and re-check it with a single atomic read.
  uint64_t version() const { return version_.load(std::memory_order_acquire); }

  // Replaces the reference.
  void store(std::shared_ptr<T> p) { exchange(std::move(p)); }

  // Replaces the reference and returns the one it held.
  std::shared_ptr<T> exchange(std::shared_ptr<T> p) {
    {
      MutexLock lock(mu_);
      p_.swap(p);
      version_.store(version_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    return p;
  }

 private:
  mutable Mutex mu_;
  std::shared_ptr<T> p_ GUARDED_BY(mu_);
  std::atomic<uint64_t> version_{0};  // written under mu_
};

}  // namespace common
