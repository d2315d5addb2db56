// Test helpers shared by the pool clients' tests: waiting for a condition
// that another thread brings about, and the status line they expect.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace kortan {

// Waits for `cond`, up to a minute (a bound only a broken build reaches, so
// that a loaded machine never fails a test); its last answer.
inline bool Eventually(const std::function<bool()>& cond) {
  using namespace std::chrono_literals;
  for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(1ms)) {
    if (cond()) return true;
  }
  return cond();
}

// The status line with these values, no hashrate and no uptime yet.
inline std::string StatusLine(bool connected, uint64_t accepted = 0, uint64_t blocks = 0,
                              uint64_t rejected = 0) {
  return R"({"accepted":)" + std::to_string(accepted) + R"(,"blocks":)" + std::to_string(blocks) +
         R"(,"connected":)" + (connected ? "true" : "false") + R"(,"hashrate":0,"rejected":)" +
         std::to_string(rejected) + R"(,"type":"status","uptime_sec":0})";
}

}  // namespace kortan
