// The simulator's one stop request: any thread may ask to stop with a reason;
// the main loop sees it and shuts everything down.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace poolsim {

class Stop {
 public:
  // Asks to stop; only the first reason is kept.
  void Request(const std::string& reason) {
    std::lock_guard<std::mutex> lock(mu_);
    if (requested_.exchange(true)) return;
    reason_ = reason;
  }
  // Whether a stop has been requested.
  bool requested() const { return requested_.load(); }
  // The reason of the first request; empty while none.
  std::string reason() const {
    std::lock_guard<std::mutex> lock(mu_);
    return reason_;
  }

 private:
  mutable std::mutex mu_;
  std::atomic<bool> requested_{false};
  std::string reason_;
};

}  // namespace poolsim
