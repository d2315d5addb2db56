#include "pool.h"

#include <algorithm>

namespace trovdet {

Pool::Pool(int threads) : scratch_(static_cast<size_t>(std::max(threads, 1))) {
  for (int i = 1; i < threads; i++) {
    ThreadScratch& mine = scratch_[static_cast<size_t>(i - 1)];
    workers_.emplace_back([this, &mine] { WorkerLoop(mine); });
  }
}

void Pool::run(int64_t count, Task task, const void* ctx, int64_t maxChunk) {
  if (count <= 0) return;
  std::lock_guard<std::mutex> one(runMu_);
  {
    std::lock_guard<std::mutex> lk(mu_);
    task_ = task;
    ctx_ = ctx;
    count_ = count;
    // About eight chunks per thread balance the load; a chunk of a few
    // dozen matrices makes the counter traffic negligible.
    chunk_ = std::clamp<int64_t>(count / (8 * threads()), 1, std::max<int64_t>(maxChunk, 1));
    next_.store(0, std::memory_order_relaxed);
    busy_ = static_cast<int>(workers_.size());
    generation_++;
  }
  wake_.notify_all();
  drain(scratch_.back());
  std::unique_lock<std::mutex> lk(mu_);
  done_.wait(lk, [this] { return busy_ == 0; });
}

void Pool::drain(ThreadScratch& scratch) {
  for (;;) {
    const int64_t begin = next_.fetch_add(chunk_, std::memory_order_relaxed);
    if (begin >= count_) return;
    task_(ctx_, begin, std::min(begin + chunk_, count_), scratch);
  }
}

void Pool::WorkerLoop(ThreadScratch& scratch) {
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lk(mu_);
      wake_.wait(lk, [&] { return generation_ != seen; });
      seen = generation_;
    }
    drain(scratch);
    std::lock_guard<std::mutex> lk(mu_);
    if (--busy_ == 0) done_.notify_one();
  }
}

}  // namespace trovdet
