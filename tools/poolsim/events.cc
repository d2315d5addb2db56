#include "events.h"

#include <unistd.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>

namespace poolsim {

void EmitLine(const std::string& line) {
  // The mutex keeps a partial write of one line from being followed by
  // another thread's line.
  static std::mutex mu;
  std::string out = line + "\n";
  std::lock_guard<std::mutex> lock(mu);
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::write(STDOUT_FILENO, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void Emit(const std::string& name, const std::string& fields) {
  EmitLine(name + " t=" + std::to_string(ElapsedMs()) + fields);
}

long long ElapsedMs() {
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

std::string Quote(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string Bits(double d) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%016" PRIx64, std::bit_cast<uint64_t>(d));
  return buf;
}

std::string ShortG(double d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", d);
  return buf;
}

}  // namespace poolsim
