#include "brask/cmd/kortan-gpu/offline.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cinttypes>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "brask/cmd/kortan-gpu/format.h"
#include "brask/cmd/kortan-gpu/job.h"
#include "brask/cmd/kortan-gpu/jobs.h"
#include "brask/cmd/kortan-gpu/textf.h"
#include "brask/gpu/finish.h"
#include "brask/gpu/search_filter.h"
#include "brask/qd/header_json.h"
#include "brask/qd/matrix.h"
#include "brask/qd/nonce_hasher.h"
#include "brask/qd/pow.h"

namespace kortan {
namespace {

constexpr uint64_t checkDifficulty = 2854297;
constexpr uint64_t benchHeight = 9262262;
// 10^40: far above any determinant of a 30x30 matrix of 0, 1 and 2, so the
// benchmark never spends time on CPU confirmation or shares.
const std::string benchTarget = "1" + std::string(40, '0');

common::Status CheckHeight(const DetsFn& dets, uint64_t height, int64_t n, int64_t piece) {
  const qd::Header hdr = CrossCheckHeader(height);
  std::vector<common::Hash> hashes;
  for (int64_t from = 0; from < n; from += piece) {
    const int64_t count = std::min(piece, n - from);
    hashes.resize(static_cast<size_t>(count));
    for (int64_t k = 0; k < count; k++) {
      qd::Header copy = hdr;
      hashes[k] = copy.HashWithNonce(997 * static_cast<uint64_t>(from + k) + 1);
    }
    common::Result<std::vector<double>> got = dets(hashes, height);
    if (!got.ok()) return got.status();
    if (got->size() != hashes.size()) {
      return common::Status::Error(Textf("GPU returned %" PRIu64 " determinants, want %" PRId64,
                                         static_cast<uint64_t>(got->size()), count));
    }
    for (int64_t k = 0; k < count; k++) {
      const double cpu = qd::Det(hashes[k], height);
      const double gpu = (*got)[k];
      // Bit patterns, so that a zero of the wrong sign counts as a mismatch.
      if (std::bit_cast<uint64_t>(cpu) != std::bit_cast<uint64_t>(gpu)) {
        return common::Status::Error(Textf("GPU/CPU determinant mismatch height=%" PRIu64
                                           " index=%" PRId64 " cpu=%s (%s) gpu=%s (%s)",
                                           height, from + k, FormatBits(cpu).c_str(),
                                           FormatG(cpu).c_str(), FormatBits(gpu).c_str(),
                                           FormatG(gpu).c_str()));
      }
    }
  }
  return common::Status();
}

}  // namespace

qd::Header CrossCheckHeader(uint64_t height) {
  qd::Header h;
  h.Difficulty = std::make_shared<const common::BigInt>(checkDifficulty);
  h.Height = height;
  h.CreateTimestamp = std::make_shared<const common::BigInt>(1700000000);
  h.ExtraData = "kortan-gpu-check";
  return h;
}

common::Status crossCheck(gpu::Device& dev, int64_t n) {
  if (common::Status st = CrossCheckWith(DetsOf(dev), n); !st.ok()) return st;
  if (!dev.HasSearch()) return common::Status();
  // Room for every nonce: a check that loses none to room.
  return CrossCheckSearchWith(
      [&dev](const gpu::SearchTemplate& tmpl, uint64_t first, size_t count) {
        return gpu::SearchBatch(dev, tmpl, first, count, static_cast<int64_t>(count));
      },
      n);
}

common::Status CrossCheckWith(const DetsFn& dets, int64_t n, int64_t piece) {
  if (n < 1) n = 1;
  for (uint64_t height : crossCheckHeights) {
    if (common::Status st = CheckHeight(dets, height, n, piece); !st.ok()) return st;
  }
  return common::Status();
}

namespace {

common::Status CheckSearchHeight(const SearchFn& search, uint64_t height, int64_t n) {
  const common::BigInt target(searchCheckTarget);
  const qd::NonceHasher hasher(CrossCheckHeader(height));
  const gpu::SearchTemplate tmpl(hasher, height, gpu::FilterLimit(target, target));
  const uint64_t first = 1;
  const size_t count = static_cast<size_t>(searchCheckPerN * std::min(n, searchCheckMaxN));
  common::Result<gpu::SearchFound> got = search(tmpl, first, count);
  if (!got.ok()) return got.status();
  if (got->dropped != 0) {
    return common::Status::Error(
        Textf("GPU search dropped %" PRId64 " candidates for room", got->dropped));
  }
  std::vector<common::Hash> hashes(count);
  hasher.HashRange(first, count, hashes.data());
  const bool ulvar = height >= qd::UlvarForkHeight;
  size_t slot = 0;  // the first candidate not before the nonce
  std::vector<double> m(qd::MatrixSize);
  double pivots[qd::MatrixDim];
  for (size_t i = 0; i < count; i++) {
    const uint64_t nonce = first + i;
    const int32_t sign = qd::HashPivots(hashes[i].data.data(), ulvar, m.data(), pivots);
    const double cpu = gpu::detFrom(pivots, sign);
    while (slot < got->cands.size() && got->cands[slot].index < i) slot++;
    if (!qd::DetMeets(cpu, target)) continue;
    if (slot == got->cands.size() || got->cands[slot].index != i) {
      return common::Status::Error(
          Textf("GPU search missed nonce=%" PRIu64 " height=%" PRIu64 " cpu=%s (%s)", nonce, height,
                FormatBits(cpu).c_str(), FormatG(cpu).c_str()));
    }
    const trov_candidate& c = got->cands[slot];
    for (int j = 0; j < qd::MatrixDim; j++) {
      if (std::bit_cast<uint64_t>(c.pivots[j]) != std::bit_cast<uint64_t>(pivots[j])) {
        return common::Status::Error(Textf("GPU/CPU search pivot mismatch height=%" PRIu64
                                           " nonce=%" PRIu64 " pivot=%d cpu=%s gpu=%s",
                                           height, nonce, j, FormatBits(pivots[j]).c_str(),
                                           FormatBits(c.pivots[j]).c_str()));
      }
    }
    if (c.sign != sign) {
      return common::Status::Error(
          Textf("GPU/CPU search sign mismatch height=%" PRIu64 " nonce=%" PRIu64 " cpu=%d gpu=%d",
                height, nonce, static_cast<int>(sign), static_cast<int>(c.sign)));
    }
  }
  return common::Status();
}

}  // namespace

common::Status CrossCheckSearchWith(const SearchFn& search, int64_t n) {
  if (n < 1) n = 1;
  for (uint64_t height : crossCheckHeights) {
    if (common::Status st = CheckSearchHeight(search, height, n); !st.ok()) return st;
  }
  return common::Status();
}

namespace {

// The benchmark around `loop`, a mining loop with `batch` nonces per call.
void BenchLoop(RunState& rs, const std::function<void()>& loop, const std::string& name,
               int64_t batch, int64_t secs) {
  qd::Header h;
  h.Difficulty = std::make_shared<const common::BigInt>(checkDifficulty);
  h.Height = benchHeight;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  h.CreateTimestamp = std::make_shared<const common::BigInt>(
      static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count()));
  h.Witness = "";
  h.SecondWitness = "";
  h.ExtraData = "";

  Job j;
  j.JobID = "bench";
  j.Height = benchHeight;
  j.Header = qd::HeaderJSON(h);
  j.ShareTarget = benchTarget;
  j.BlockTarget = benchTarget;
  setJob(rs, std::move(j));

  std::thread running(loop);
  std::this_thread::sleep_for(std::chrono::seconds(secs));
  rs.requestStop();
  running.join();

  const uint64_t n = rs.hashCount.load();
  const double rate = static_cast<double>(n) / static_cast<double>(secs);
  rs.WriteLine(Textf("bench: batch=%" PRId64 " hashes=%" PRIu64 " -> %s H/s (%s)", batch, n,
                     FormatFixed0(rate).c_str(), name.c_str()));
}

}  // namespace

void bench(RunState& rs, gpu::Device& dev, int64_t batch, int64_t secs) {
  BenchLoop(
      rs, [&] { gpuLoop(rs, dev, batch); }, dev.Name(), batch, secs);
}

void BenchWith(RunState& rs, const DetsFn& dets, const std::string& name, int64_t batch,
               int64_t secs) {
  BenchLoop(
      rs, [&] { GpuLoopWith(rs, dets, batch); }, name, batch, secs);
}

}  // namespace kortan
