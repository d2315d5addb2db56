#include "brask/cmd/kortan-gpu/phase_pool.h"

namespace kortan {

PhasePool::PhasePool(int threads) {
  for (int part = 1; part < threads; part++) helpers_.emplace_back([this, part] { Helper(part); });
}

PhasePool::~PhasePool() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
  }
  start_.notify_all();
  for (std::thread& t : helpers_) t.join();
}

void PhasePool::Helper(int part) {
  uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    start_.wait(lock, [&] { return quit_ || round_ != seen; });
    if (quit_) return;
    seen = round_;
    const std::function<void(int)>* fn = fn_;
    lock.unlock();
    (*fn)(part);
    lock.lock();
    if (--pending_ == 0) done_.notify_one();
  }
}

void PhasePool::Run(const std::function<void(int part)>& fn) {
  if (helpers_.empty()) {
    fn(0);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    fn_ = &fn;
    pending_ = static_cast<int>(helpers_.size());
    round_++;
  }
  start_.notify_all();
  fn(0);
  std::unique_lock<std::mutex> lock(mu_);
  done_.wait(lock, [&] { return pending_ == 0; });
  fn_ = nullptr;
}

PartRange PartOf(size_t n, int part, int parts) {
  const size_t p = static_cast<size_t>(part), ps = static_cast<size_t>(parts);
  return {n * p / ps, n * (p + 1) / ps};
}

}  // namespace kortan
