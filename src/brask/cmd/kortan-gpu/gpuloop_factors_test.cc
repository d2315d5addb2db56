// The mining loop on raw factors (finishing only possible candidates, the
// results scanned on every core) and on the device search (candidates only
// coming back) against the loop on finished determinants: the same device
// answers, the same nonces and the same job changes at the same points give
// the same log lines, queue and counters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <map>

#include "brask/cmd/kortan-gpu/gpuloop.h"
#include "brask/cmd/kortan-gpu/offline.h"
#include "brask/cmd/kortan-gpu/pipeline_testutil.h"
#include "brask/gpu/finish.h"
#include "brask/qd/header_json.h"
#include "brask/qd/matrix.h"
#include "brask/qd/nonce_hasher.h"
#include "brask/qd/pow.h"
#include "kernel/search_filter.h"

namespace kortan {
namespace {

constexpr uint64_t kHeight = 9262262;
constexpr int64_t kBatch = 64;
constexpr int kCalls = 3;                             // the last one is not examined
const std::string kFar = "1" + std::string(40, '0');  // 10^40: met by no real determinant
const std::string kE20 = "100000000000000000000";     // 10^20: met by no real determinant

Job MiningJob(const std::string& shareTarget, const std::string& blockTarget,
              uint64_t height = kHeight) {
  return MakeJob("j1", height, shareTarget, blockTarget, qd::HeaderJSON(CrossCheckHeader(height)));
}

// A device's answer for one batch.
struct Raw {
  std::vector<double> pivots;
  std::vector<int32_t> signs;
};

// The real factors of each hash; the runs share their nonces, so each
// matrix is factorised once.
Raw RealFactors(std::span<const common::Hash> hashes, bool ulvar = true) {
  static std::map<std::pair<std::array<uint8_t, 32>, bool>,
                  std::pair<std::array<double, 30>, int32_t>>
      known;
  Raw r;
  r.pivots.resize(30 * hashes.size());
  r.signs.resize(hashes.size());
  double m[qd::MatrixSize];
  for (size_t i = 0; i < hashes.size(); i++) {
    auto [it, added] = known.try_emplace({hashes[i].data, ulvar});
    if (added)
      it->second.second = qd::HashPivots(hashes[i].data.data(), ulvar, m, it->second.first.data());
    std::copy(it->second.first.begin(), it->second.first.end(), r.pivots.begin() + 30 * i);
    r.signs[i] = it->second.second;
  }
  return r;
}

// Pivots 1 but for u0 = v: a determinant of v (within rounding) times sign.
void SetDet(Raw& r, size_t i, double v, int32_t sign = 1) {
  for (int j = 0; j < 30; j++) r.pivots[30 * i + j] = 1.0;
  r.pivots[30 * i] = v;
  r.signs[i] = sign;
}

struct Scenario {
  std::string name;
  std::string shareTarget, blockTarget;
  uint32_t vardiff;
  // Changes the real factors of call `call`.
  std::function<void(int call, Raw&)> edit;
  // The candidate hook on the run's state; `fired` counts its calls in this run.
  std::function<void(RunState& rs, int& fired, uint64_t nonce, bool done)> hook;
  uint64_t height = kHeight;
  int64_t batch = kBatch;
  // Candidates the device search has room for.
  size_t room = SIZE_MAX;
};

enum class Path { Finished, Raw, Searched };

struct Outcome {
  std::vector<std::string> lines;  // without their timestamps
  std::vector<std::string> queue;  // jobID height nonce det-bits block
  uint64_t dropped, hashes;
  bool operator==(const Outcome&) const = default;
};

// Each run on a fresh run state with short pauses, and the same nonces.
Outcome RunScenario(const Scenario& sc, Path path) {
  Timing t;
  t.workWait = std::chrono::milliseconds(1);
  t.gpuRetry = std::chrono::milliseconds(1);
  RunState rs(t);
  CapturedOutput capture(rs);
  setJob(rs, MiningJob(sc.shareTarget, sc.blockTarget, sc.height));
  rs.vardiffReady.store(sc.vardiff);
  int fired = 0;
  LoopOptions opts;
  opts.seed = 0x5eed;
  if (sc.hook) {
    opts.onCandidate = [&](uint64_t nonce, bool done) { sc.hook(rs, fired, nonce, done); };
  }
  int call = 0;
  const bool ulvar = sc.height >= qd::UlvarForkHeight;
  // A device call's answer; the search's full results for a batch it
  // searched (`again`) are that batch's and count no call.
  auto answer = [&](std::span<const common::Hash> h, bool again = false) {
    Raw r = RealFactors(h, ulvar);
    if (sc.edit) sc.edit(again ? call - 1 : call, r);
    if (!again && ++call == kCalls) rs.requestStop();
    return r;
  };
  auto factor = [&](std::span<const common::Hash> h, uint64_t, std::span<double> pivots,
                    std::span<int32_t> signs) {
    Raw r = answer(h, path == Path::Searched);
    std::copy(r.pivots.begin(), r.pivots.end(), pivots.begin());
    std::copy(r.signs.begin(), r.signs.end(), signs.begin());
    return common::Status();
  };
  // The device search as the contract has it: hashing, the same answers,
  // the filter, and no more candidates than there is room for.
  const qd::NonceHasher hasher(CrossCheckHeader(sc.height));
  auto search = [&](const gpu::SearchTemplate& tmpl, uint64_t first,
                    size_t n) -> common::Result<gpu::SearchFound> {
    std::vector<common::Hash> h(n);
    hasher.HashRange(first, n, h.data());
    Raw r = answer(h);
    gpu::SearchFound f;
    for (size_t i = 0; i < n; i++) {
      if (!TrovMayMeet(&r.pivots[30 * i], r.signs[i], tmpl.limit())) continue;
      if (f.cands.size() == sc.room) {
        f.dropped++;
        continue;
      }
      trov_candidate c{};
      c.index = i;
      c.sign = r.signs[i];
      std::copy(&r.pivots[30 * i], &r.pivots[30 * i] + 30, c.pivots);
      f.cands.push_back(c);
    }
    return f;
  };
  if (path == Path::Raw) {
    GpuLoopFactors(rs, factor, sc.batch, opts);
  } else if (path == Path::Searched) {
    GpuLoopSearch(rs, search, factor, sc.batch, opts);
  } else {
    GpuLoopWith(
        rs,
        [&](std::span<const common::Hash> h, uint64_t) -> common::Result<std::vector<double>> {
          Raw r = answer(h);
          std::vector<double> dets(h.size());
          for (size_t i = 0; i < h.size(); i++)
            dets[i] = gpu::detFrom(&r.pivots[30 * i], r.signs[i]);
          return dets;
        },
        sc.batch, opts);
  }

  Outcome o;
  for (const std::string& line : capture.lines()) o.lines.push_back(line.substr(20));
  while (std::optional<share> s = rs.submitCh.TryRecv()) {
    o.queue.push_back(s->jobID + " " + std::to_string(s->height) + " " + s->nonce + " " +
                      std::to_string(std::bit_cast<uint64_t>(s->det)) + " " +
                      (s->block ? "block" : "share"));
  }
  o.dropped = rs.dropped.load();
  o.hashes = rs.hashCount.load();
  return o;
}

size_t Count(const Outcome& o, const std::string& prefix) {
  return static_cast<size_t>(std::count_if(
      o.lines.begin(), o.lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

TEST(GpuLoopFactorsTest, SameOutcomeAsFinishedDeterminants) {
  const double inf = std::numeric_limits<double>::infinity();
  const double e20 = 1e20;
  const Scenario scenarios[] = {
      {"real results, the first candidate queued, the rest refused early", "0", kFar, 1, nullptr,
       nullptr},
      {"every positive result a block candidate, some with a flipped bit", "0", "0", 1,
       [](int, Raw& r) {
         for (size_t i = 0; i < r.signs.size(); i += 3) {
           double& u = r.pivots[30 * i + 5];
           u = std::bit_cast<double>(std::bit_cast<uint64_t>(u) ^ 1);
         }
       },
       nullptr},
      {"results within rounding of the target, on both sides", kE20, kFar, 1,
       [&](int, Raw& r) {
         const double rel[] = {-1e-5, -1e-9, -1e-15, -0x1p-52, 0, 0x1p-52, 1e-15, 1e-9, 1e-5};
         for (size_t k = 0; k < std::size(rel); k++) {
           SetDet(r, 4 * k, e20 * (1 + rel[k]));
           SetDet(r, 4 * k + 1, e20 * (1 + rel[k]), -1);
           SetDet(r, 4 * k + 2, -e20 * (1 + rel[k]), -1);
         }
       },
       nullptr},
      {"special pivots", kE20, kFar, 1,
       [&](int, Raw& r) {
         const double special[] = {0.0,     -0.0,   std::nan(""), inf,    -inf,   5e-324,
                                   0x1p-31, 0x1p31, 1e300,        -1e300, 0x1p30, 0x1p-30};
         for (size_t k = 0; k < std::size(special); k++) {
           r.pivots[30 * (2 * k) + 7] = special[k];
           r.pivots[30 * (2 * k + 1) + 7] = special[k];
           r.pivots[30 * (2 * k + 1) + 8] = 1e12;
         }
       },
       nullptr},
      {"share target lowered at a confirmation", kE20, kFar, 1,
       [&](int, Raw& r) {
         for (size_t i = 4; i < r.signs.size(); i += 5) SetDet(r, i, i % 2 ? 2e20 : 1e15);
       },
       [](RunState& rs, int& fired, uint64_t, bool done) {
         if (!done && fired++ == 0) setJob(rs, MiningJob("100000000000", kFar));
       }},
      {"share target lowered between candidates", kE20, kFar, 1,
       [&](int, Raw& r) {
         for (size_t i = 4; i < r.signs.size(); i += 5) SetDet(r, i, i % 2 ? 2e20 : 1e15);
       },
       [](RunState& rs, int& fired, uint64_t, bool done) {
         if (done && fired++ == 0) setJob(rs, MiningJob("100000000000", kFar));
       }},
      {"share target lowered after the last candidate", kE20, kFar, 1,
       [&](int, Raw& r) { SetDet(r, 4, 2e20); },
       [](RunState& rs, int& fired, uint64_t, bool done) {
         if (done && fired++ == 0) setJob(rs, MiningJob("100000000000", kFar));
       }},
      {"share target raised at a confirmation", "100000000000", kFar, 1,
       [&](int, Raw& r) {
         for (size_t i = 4; i < r.signs.size(); i += 5) SetDet(r, i, i % 2 ? 2e20 : 1e15);
       },
       [](RunState& rs, int& fired, uint64_t, bool done) {
         if (!done && fired++ == 0) setJob(rs, MiningJob(kE20, kFar));
       }},
      {"height closed at a confirmation", kE20, kFar, 1,
       [&](int, Raw& r) {
         for (size_t i = 4; i < r.signs.size(); i += 5) SetDet(r, i, 2e20);
       },
       [](RunState& rs, int& fired, uint64_t, bool done) {
         if (!done && fired++ == 1) closeHeight(rs, kHeight);
       }},
  };
  for (const Scenario& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    const Outcome finished = RunScenario(sc, Path::Finished);
    for (Path path : {Path::Raw, Path::Searched}) {
      const Outcome o = RunScenario(sc, path);
      SCOPED_TRACE(path == Path::Raw ? "raw" : "searched");
      EXPECT_EQ(o.lines, finished.lines);
      EXPECT_EQ(o.queue, finished.queue);
      EXPECT_EQ(o.dropped, finished.dropped);
      EXPECT_EQ(o.hashes, finished.hashes);
      EXPECT_EQ(o.hashes, static_cast<uint64_t>(kCalls * kBatch));
      // Each scenario has candidates to show.
      EXPECT_GT(Count(o, "GPU") + o.queue.size(), 0u);
    }
  }
}

// The device search against the five functions on real matrices in both
// eras: share targets that about one hash in a hundred meets, that none
// meets, and the self-test block's exact determinant; the search short of
// room; the same lines, shares and counters.
TEST(GpuLoopFactorsTest, SearchSameAsFiveFunctionsOnRealTargets) {
  const std::string hundredth = "450000000000000";  // about 1 in 100
  const std::string selfTestDet = "29027621874804063";
  const std::string blockTarget = "8562891000000000";
  int shares = 0;
  for (uint64_t height : {uint64_t{1}, kHeight}) {
    const Scenario scenarios[] = {
        {"one in a hundred", hundredth, blockTarget, 1, nullptr, nullptr, height, 1024},
        {"one in a hundred, no room", hundredth, blockTarget, 1, nullptr, nullptr, height, 1024, 2},
        {"none", kFar, kFar, 1, nullptr, nullptr, height, 1024},
        {"the self-test block's determinant", selfTestDet, selfTestDet, 1, nullptr, nullptr, height,
         1024},
    };
    for (const Scenario& sc : scenarios) {
      SCOPED_TRACE(sc.name + " at height " + std::to_string(height));
      const Outcome five = RunScenario(sc, Path::Raw);
      const Outcome searched = RunScenario(sc, Path::Searched);
      EXPECT_EQ(searched, five);
      EXPECT_EQ(searched.hashes, static_cast<uint64_t>(kCalls * 1024));
      shares += static_cast<int>(five.queue.size() + five.dropped);
    }
  }
  EXPECT_GT(shares, 0);
}

}  // namespace
}  // namespace kortan
