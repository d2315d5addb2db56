#include "brask/cmd/kortan-gpu/offline.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cinttypes>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "brask/cmd/kortan-gpu/format.h"
#include "brask/cmd/kortan-gpu/job.h"
#include "brask/cmd/kortan-gpu/runctl.h"
#include "brask/cmd/kortan-gpu/textf.h"
#include "brask/cmd/kortan-gpu/work.h"
#include "brask/qd/header_json.h"
#include "brask/qd/pow.h"
#include "common/platform/memory.h"

namespace kortan {
namespace {

constexpr unsigned long checkDifficulty = 2854297;
constexpr uint64_t benchHeight = 9262262;
// 10^40: far above any determinant of a 30x30 matrix of 0, 1 and 2, so the
// benchmark never spends time on CPU confirmation or shares.
const std::string benchTarget = "1" + std::string(40, '0');

common::Status checkHeight(const DetsFn& dets, uint64_t height, int64_t n) {
  const qd::Header hdr = crossCheckHeader(height);
  std::vector<common::Hash> hashes(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; i++) {
    qd::Header copy = hdr;
    hashes[i] = copy.HashWithNonce(997 * static_cast<uint64_t>(i) + 1);
  }
  common::Result<std::vector<double>> got = dets(hashes, height);
  if (!got.ok()) return got.status();
  if (got->size() != hashes.size()) {
    return common::Status::Error(
        textf("GPU returned %zu determinants, want %" PRId64, got->size(), n));
  }
  for (int64_t i = 0; i < n; i++) {
    const double cpu = qd::Det(hashes[i], height);
    const double gpu = (*got)[i];
    // Bit patterns, so that a zero of the wrong sign counts as a mismatch.
    if (std::bit_cast<uint64_t>(cpu) != std::bit_cast<uint64_t>(gpu)) {
      return common::Status::Error(textf("GPU/CPU determinant mismatch height=%" PRIu64
                                         " index=%" PRId64 " cpu=%s (%s) gpu=%s (%s)",
                                         height, i, formatBits(cpu).c_str(), formatG(cpu).c_str(),
                                         formatBits(gpu).c_str(), formatG(gpu).c_str()));
    }
  }
  return common::Status();
}

}  // namespace

qd::Header crossCheckHeader(uint64_t height) {
  qd::Header h;
  h.Difficulty = std::make_shared<const common::BigInt>(checkDifficulty);
  h.Height = height;
  h.CreateTimestamp = std::make_shared<const common::BigInt>(1700000000);
  h.ExtraData = "kortan-gpu-check";
  return h;
}

int64_t maxCheckNonces() {
  constexpr uint64_t bytesPerNonce = sizeof(common::Hash) + gpu::pivotsPerMatrix * sizeof(double) +
                                     sizeof(int32_t) + sizeof(double);
  const uint64_t memory = platform::PhysicalMemoryBytes();
  // A system that does not say still cannot hold more than its address space.
  const uint64_t bytes = memory != 0 ? memory : std::numeric_limits<size_t>::max();
  return static_cast<int64_t>(std::min<uint64_t>(bytes / bytesPerNonce, INT64_MAX));
}

common::Status crossCheck(gpu::Device& dev, int64_t n) { return crossCheckWith(detsOf(dev), n); }

common::Status crossCheckWith(const DetsFn& dets, int64_t n) {
  if (n < 1) n = 1;
  for (uint64_t height : crossCheckHeights) {
    if (common::Status st = checkHeight(dets, height, n); !st.ok()) return st;
  }
  return common::Status();
}

namespace {

// The benchmark around `loop`, a mining loop with `batch` nonces per call.
void benchLoop(const std::function<void()>& loop, const std::string& name, int64_t batch,
               int64_t secs) {
  qd::Header h;
  h.Difficulty = std::make_shared<const common::BigInt>(checkDifficulty);
  h.Height = benchHeight;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  h.CreateTimestamp = std::make_shared<const common::BigInt>(
      static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(now).count()));
  h.Witness = "";
  h.SecondWitness = "";
  h.ExtraData = "";

  Job j;
  j.JobID = "bench";
  j.Height = benchHeight;
  j.Header = qd::HeaderJSON(h);
  j.ShareTarget = benchTarget;
  j.BlockTarget = benchTarget;
  setJob(std::move(j));

  std::thread running(loop);
  std::this_thread::sleep_for(std::chrono::seconds(secs));
  requestStop();
  running.join();

  const uint64_t n = hashCount.load();
  const double rate = static_cast<double>(n) / static_cast<double>(secs);
  writeLine(textf("bench: batch=%" PRId64 " hashes=%" PRIu64 " -> %s H/s (%s)", batch, n,
                  formatFixed0(rate).c_str(), name.c_str()));
}

}  // namespace

void bench(gpu::Device& dev, int64_t batch, int64_t secs) {
  benchLoop([&] { gpuLoop(dev, batch); }, dev.Name(), batch, secs);
}

void benchWith(const DetsFn& dets, const std::string& name, int64_t batch, int64_t secs) {
  benchLoop([&] { gpuLoopWith(dets, batch); }, name, batch, secs);
}

}  // namespace kortan
