// A mutex that Clang's thread-safety analysis knows (the standard library's
// is not annotated), its scoped lock, and a condition variable to wait with
// that lock. Members are marked GUARDED_BY(mu) with it.
#pragma once

#include <condition_variable>
#include <mutex>

#include "common/sync/thread_annotations.h"

namespace common {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }

 private:
  std::mutex mu_;
};

// Holds `mu` from construction to destruction, with a gap while Unlock..Lock.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mu_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() RELEASE() {
    mu_.unlock();
    held_ = false;
  }
  void Lock() ACQUIRE() {
    mu_.lock();
    held_ = true;
  }

  // For the condition variable, which unlocks and locks again while waiting.
  void lock() NO_THREAD_SAFETY_ANALYSIS { Lock(); }
  void unlock() NO_THREAD_SAFETY_ANALYSIS { Unlock(); }

 private:
  Mutex& mu_;
  bool held_ = true;
};

// Waits on a MutexLock: the mutex is held again when Wait returns. Spurious
// wake-ups happen, so callers wait in a loop on their condition.
class CondVar {
 public:
  void Wait(MutexLock& lock) NO_THREAD_SAFETY_ANALYSIS { cv_.wait(lock); }
  void NotifyOne() { cv_.notify_one(); }
  void NotifyAll() { cv_.notify_all(); }

 private:
  std::condition_variable_any cv_;
};

}  // namespace common
