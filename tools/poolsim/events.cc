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

namespace {

// Keeps a partial write of one line from being followed by another
// thread's line, and the times of the lines in order.
std::mutex emitMu;

void WriteAll(const std::string& out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::write(STDOUT_FILENO, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

void Emit(const std::string& name, const std::string& fields) {
  std::lock_guard<std::mutex> lock(emitMu);
  WriteAll(name + " t=" + std::to_string(ElapsedMs()) + fields + "\n");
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
