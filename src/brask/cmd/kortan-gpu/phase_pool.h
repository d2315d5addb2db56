// A few persistent threads that run one phase of the mining loop (hashing a
// batch, scanning its results) together with the loop's own thread, so the
// phase uses every core while the phases themselves stay in order.
// Depends on the standard library only.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "common/sync/mutex.h"

namespace kortan {

class PhasePool {
 public:
  // A pool of `threads` in all, the caller's included (at least 1).
  explicit PhasePool(int threads);
  // Ends the helper threads; no run may be in progress.
  ~PhasePool();
  PhasePool(const PhasePool&) = delete;
  PhasePool& operator=(const PhasePool&) = delete;

  // Threads taking part in a run, the caller's included.
  int size() const { return static_cast<int>(helpers_.size()) + 1; }

  // Calls fn(part) once for every part in [0, size()), part 0 on the calling
  // thread and the others on the helpers; returns when all have returned.
  void Run(const std::function<void(int part)>& fn);

 private:
  void Helper(int part);

  common::Mutex mu_;
  common::CondVar start_;  // a new run, or the end
  common::CondVar done_;   // a helper finished its part
  const std::function<void(int)>* fn_ GUARDED_BY(mu_) = nullptr;
  uint64_t round_ GUARDED_BY(mu_) = 0;  // runs started
  int pending_ GUARDED_BY(mu_) = 0;     // helper parts of this run not yet finished
  bool quit_ GUARDED_BY(mu_) = false;
  std::vector<std::thread> helpers_;
};

// The range [begin, end) of part `part` when n items are split into `parts`
// nearly equal consecutive parts.
struct PartRange {
  size_t begin, end;
};
PartRange PartOf(size_t n, int part, int parts);

}  // namespace kortan
