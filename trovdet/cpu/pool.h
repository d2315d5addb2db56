// A persistent pool of worker threads that runs one parallel loop at a time
// over all hardware threads, the calling thread included. Work is handed out
// in chunks through one atomic counter: no lock and no allocation per item.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace trovdet {

class Pool {
 public:
  // fn(ctx, begin, end) handles the items begin..end-1.
  using Task = void (*)(const void* ctx, int64_t begin, int64_t end);

  // Starts threads - 1 workers; the caller of run is the last thread.
  explicit Pool(int threads);
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Threads that share a loop, the caller included.
  int threads() const { return static_cast<int>(workers_.size()) + 1; }

  // Runs task over items 0..count-1 on every thread and returns when all
  // are done, in chunks of at most maxChunk items. Calls from several
  // threads are served one after another.
  void run(int64_t count, Task task, const void* ctx, int64_t maxChunk = 64);

 private:
  void WorkerLoop();
  void drain();

  std::mutex runMu_;  // one loop at a time
  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable done_;
  uint64_t generation_ = 0;  // bumped per loop; workers wait for a change
  int busy_ = 0;             // workers still in the current loop
  Task task_ = nullptr;
  const void* ctx_ = nullptr;
  int64_t count_ = 0;
  int64_t chunk_ = 1;
  std::atomic<int64_t> next_{0};
  std::vector<std::thread> workers_;
};

}  // namespace trovdet
