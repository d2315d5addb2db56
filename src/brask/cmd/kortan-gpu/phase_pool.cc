#include "brask/cmd/kortan-gpu/phase_pool.h"

namespace kortan {

PhasePool::PhasePool(int threads) {
  for (int part = 1; part < threads; part++) helpers_.emplace_back([this, part] { Helper(part); });
}

PhasePool::~PhasePool() {
  {
    common::MutexLock lock(mu_);
    quit_ = true;
  }
  start_.NotifyAll();
  for (std::thread& t : helpers_) t.join();
}

void PhasePool::Helper(int part) {
  uint64_t seen = 0;
  common::MutexLock lock(mu_);
  for (;;) {
    while (!quit_ && round_ == seen) start_.Wait(lock);
    if (quit_) return;
    seen = round_;
    const std::function<void(int)>* fn = fn_;
    lock.Unlock();
    (*fn)(part);
    lock.Lock();
    if (--pending_ == 0) done_.NotifyOne();
  }
}

void PhasePool::Run(const std::function<void(int part)>& fn) {
  if (helpers_.empty()) {
    fn(0);
    return;
  }
  {
    common::MutexLock lock(mu_);
    fn_ = &fn;
    pending_ = static_cast<int>(helpers_.size());
    round_++;
  }
  start_.NotifyAll();
  fn(0);
  common::MutexLock lock(mu_);
  while (pending_ != 0) done_.Wait(lock);
  fn_ = nullptr;
}

PartRange PartOf(size_t n, int part, int parts) {
  const size_t p = static_cast<size_t>(part), ps = static_cast<size_t>(parts);
  return {n * p / ps, n * (p + 1) / ps};
}

}  // namespace kortan
