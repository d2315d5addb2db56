// What crosses the bus per hash on the search path against the five
// functions, on a real device library: the share target is set where about
// one hash in 10,000 meets it (found from a first sample), then fresh
// nonces are searched with it and the candidates' bytes counted.
//   build/bench/search_bytes [LIBRARY] [MILLIONS=2]
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "brask/gpu/device.h"
#include "brask/gpu/finish.h"
#include "brask/gpu/search.h"
#include "brask/gpu/search_filter.h"
#include "brask/qd/nonce_hasher.h"
#include "brask/qd/pow.h"

namespace {

constexpr uint64_t kHeight = 9262262;
constexpr size_t kBatch = 262144;
constexpr double kRate = 1e-4;  // hashes meeting the share target

qd::Header benchHeader() {
  qd::Header h;
  h.Difficulty = std::make_shared<const common::BigInt>(2854297);
  h.Height = kHeight;
  h.CreateTimestamp = std::make_shared<const common::BigInt>(1700000000);
  h.ExtraData = "kortan-gpu-search";
  return h;
}

double threadSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string lib = argc > 1 ? argv[1] : "";
  const double millions = argc > 2 ? std::atof(argv[2]) : 2;
  auto dev = gpu::Device::Open(lib, 0);
  if (!dev.ok()) {
    std::fprintf(stderr, "%s\n", dev.status().message().c_str());
    return 1;
  }
  if (!(*dev)->HasSearch()) {
    std::fprintf(stderr, "the library has no search\n");
    return 1;
  }
  const qd::NonceHasher hasher(benchHeader());
  // The sample: determinants of the candidates at a target one hash in
  // about a hundred meets; the target is the one 10,000 times rarer.
  const common::BigInt sampleTarget(400000000000000);  // 4e14
  const gpu::SearchTemplate sampleTmpl(hasher, kHeight,
                                       gpu::FilterLimit(sampleTarget, sampleTarget));
  const size_t sampleHashes = 4 * kBatch;
  std::vector<double> dets;
  for (size_t b = 0; b < sampleHashes / kBatch; b++) {
    auto f = gpu::SearchBatch(**dev, sampleTmpl, 1000000000000 + b * kBatch, kBatch, kBatch);
    if (!f.ok()) return std::fprintf(stderr, "%s\n", f.status().message().c_str()), 1;
    for (const trov_candidate& c : f->cands) dets.push_back(gpu::detFrom(c.pivots, c.sign));
  }
  std::sort(dets.rbegin(), dets.rend());
  const size_t rank = static_cast<size_t>(kRate * static_cast<double>(sampleHashes));
  const common::BigInt target = common::FromDouble(dets.at(rank));

  const gpu::SearchTemplate tmpl(hasher, kHeight, gpu::FilterLimit(target, target));
  const uint64_t hashes = static_cast<uint64_t>(millions * 1e6) / kBatch * kBatch;
  uint64_t candidates = 0, meeting = 0, calls = 0;
  const double cpu0 = threadSeconds();
  const auto wall0 = std::chrono::steady_clock::now();
  for (uint64_t first = 2000000000000; first < 2000000000000 + hashes; first += kBatch) {
    auto f = gpu::SearchBatch(**dev, tmpl, first, kBatch, 8192);
    if (!f.ok()) return std::fprintf(stderr, "%s\n", f.status().message().c_str()), 1;
    calls++;
    candidates += f->cands.size() + static_cast<uint64_t>(f->dropped);
    for (const trov_candidate& c : f->cands)
      meeting += qd::DetMeets(gpu::detFrom(c.pivots, c.sign), target);
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  const double cpu = threadSeconds() - cpu0;
  // A call returns its candidates (256 bytes each) and the count (8 bytes).
  const double bytes = 256.0 * static_cast<double>(candidates) + 8.0 * static_cast<double>(calls);
  std::printf("target %s: %" PRIu64 " hashes, %" PRIu64 " meet it (1 in %.0f), %" PRIu64
              " candidates back\n",
              target.str().c_str(), hashes, meeting,
              static_cast<double>(hashes) / static_cast<double>(std::max<uint64_t>(meeting, 1)),
              candidates);
  std::printf(
      "search: %.4f bytes back per hash (five functions: 244); %.0f H/s, process CPU %.2f s "
      "(%s)\n",
      bytes / static_cast<double>(hashes), static_cast<double>(hashes) / wall, cpu,
      (*dev)->Name().c_str());
  return 0;
}
