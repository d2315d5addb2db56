// A persistent pool of worker threads that runs one parallel loop at a time
// over all hardware threads, the calling thread included. Work is handed out
// in chunks through one atomic counter: no lock and no allocation per item.
// Each thread of a loop gets scratch memory the pool owns, so the library
// holds no thread_local that needs freeing when a thread ends.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "cpu/fast/kernel.h"

namespace trovdet {

// One loop thread's buffers, kept across loops and grown when needed.
struct ThreadScratch {
  fast::Workspace workspace;
  std::vector<uint8_t> hashes;
  std::vector<double> diags;
  std::vector<int32_t> signs;
};

class Pool {
 public:
  // fn(ctx, begin, end, scratch) handles the items begin..end-1 with the
  // running thread's scratch.
  using Task = void (*)(const void* ctx, int64_t begin, int64_t end, ThreadScratch& scratch);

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
  void WorkerLoop(ThreadScratch& scratch);
  void drain(ThreadScratch& scratch);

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
  // One per worker, then the caller's: loops run one at a time, so the
  // caller of the current one has the last.
  std::vector<ThreadScratch> scratch_;
  std::vector<std::thread> workers_;
};

}  // namespace trovdet
