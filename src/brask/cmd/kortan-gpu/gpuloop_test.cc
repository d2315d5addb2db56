#include "brask/cmd/kortan-gpu/gpuloop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <regex>
#include <thread>

#include "brask/cmd/kortan-gpu/format.h"
#include "brask/cmd/kortan-gpu/offline.h"
#include "brask/cmd/kortan-gpu/pipeline_testutil.h"
#include "brask/qd/header_json.h"
#include "brask/qd/pow.h"

namespace kortan {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Dets = common::Result<std::vector<double>>;

constexpr uint64_t kHeight = 9262262;
constexpr int64_t kBatch = 16;
const std::string kFar = "1" + std::string(40, '0');  // 10^40: met by no real determinant
const std::string kAll = "-" + kFar;                  // met by every real determinant

Job MiningJob(const std::string& id, const std::string& shareTarget,
              const std::string& blockTarget) {
  return MakeJob(id, kHeight, shareTarget, blockTarget, qd::HeaderJSON(CrossCheckHeader(kHeight)));
}

std::vector<double> RealDets(std::span<const common::Hash> hashes, uint64_t height) {
  std::vector<double> out;
  for (const common::Hash& h : hashes) out.push_back(qd::Det(h, height));
  return out;
}

double FlipLowBit(double v) { return std::bit_cast<double>(std::bit_cast<uint64_t>(v) ^ 1); }

// The CPU determinant of `nonce` on the test job's header.
double CpuDet(uint64_t nonce) {
  qd::Header h = CrossCheckHeader(kHeight);
  return qd::Check(h, nonce).det;
}

std::vector<share> Queued(RunState& rs) {
  std::vector<share> out;
  while (std::optional<share> s = rs.submitCh.TryRecv()) out.push_back(*s);
  return out;
}

// The nonces named by the log messages that match `pattern` (first group).
std::vector<uint64_t> NoncesIn(const std::vector<std::string>& messages,
                               const std::string& pattern) {
  std::vector<uint64_t> out;
  std::smatch m;
  for (const std::string& line : messages) {
    if (std::regex_match(line, m, std::regex(pattern))) out.push_back(std::stoull(m[1]));
  }
  return out;
}

// Short pauses without work and after a failed batch.
Timing LoopTiming() {
  Timing t;
  t.workWait = std::chrono::milliseconds(1);
  t.gpuRetry = std::chrono::milliseconds(1);
  return t;
}

class GpuLoopTest : public PipelineTest {
 protected:
  void SetUp() override { rs.timing = LoopTiming(); }

  using Script = std::function<Dets(int, std::span<const common::Hash>, uint64_t)>;

  // Runs the loop on `state` until it returns, with `script` answering GPU call k.
  static void RunLoop(RunState& state, const Script& script) {
    int calls = 0;
    GpuLoopWith(
        state,
        [&](std::span<const common::Hash> h, uint64_t height) {
          EXPECT_EQ(h.size(), static_cast<size_t>(kBatch));
          return script(calls++, h, height);
        },
        kBatch);
  }
  void RunLoop(const Script& script) { RunLoop(rs, script); }
  std::vector<share> Queued() { return kortan::Queued(rs); }

  std::vector<std::string> lines(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& m : this->out.messages())
      if (m.starts_with(prefix)) out.push_back(m);
    return out;
  }
};

TEST(HashBatchTest, NoncesWrapPastTheTopAndEachHashHasItsOwnWitness) {
  const qd::Header tmpl = CrossCheckHeader(kHeight);
  Batch b = HashBatch(tmpl, std::numeric_limits<uint64_t>::max() - 1, 4);
  EXPECT_THAT(b.nonces, ElementsAre(std::numeric_limits<uint64_t>::max(), 0, 1, 2));
  for (size_t i = 0; i < b.nonces.size(); i++) {
    qd::Header copy = tmpl;
    EXPECT_EQ(b.hashes[i], copy.HashWithNonce(b.nonces[i])) << i;
  }
  qd::Header zero = tmpl;
  zero.Witness = "0";
  EXPECT_EQ(b.hashes[1], zero.Hash());
  EXPECT_FALSE(tmpl.Witness.has_value());
}

// Consecutive GPU failures: the eighth in a row ends the run with exit code
// 4; a success in between starts the count again, and waiting for work
// does not.
TEST_F(GpuLoopTest, EighthConsecutiveFailureStopsTheRun) {
  struct Case {
    std::string name;
    std::vector<bool> okCalls;  // per call: true succeeds, false fails
    bool clearWorkOnFirstFailure;
    int wantFailLines;
    int wantExitCode;
  };
  const std::vector<bool> sevenFails(7, false);
  std::vector<bool> failOkFail = sevenFails;
  failOkFail.push_back(true);
  failOkFail.insert(failOkFail.end(), sevenFails.begin(), sevenFails.end());
  const Case cases[] = {
      {"eight fails", std::vector<bool>(8, false), false, 8, 4},
      {"seven, a success, seven", failOkFail, false, 14, 0},
      {"a wait for work keeps the count", std::vector<bool>(8, false), true, 8, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunState rs(LoopTiming());
    CapturedOutput capture(rs);
    setJob(rs, MiningJob("j1", kFar, kFar));
    std::thread restorer;
    RunLoop(rs, [&](int call, std::span<const common::Hash> h, uint64_t height) -> Dets {
      if (call >= static_cast<int>(c.okCalls.size())) {
        rs.requestStop();
        return std::vector<double>(h.size(), 0.0);
      }
      if (c.okCalls[call]) return RealDets(h, height);
      if (call == 0 && c.clearWorkOnFirstFailure) {
        std::shared_ptr<const work> w = rs.cur.exchange(nullptr);
        restorer = std::thread([&rs, w] {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          rs.cur.store(w);
        });
      }
      return common::Status::Error("boom");
    });
    if (restorer.joinable()) restorer.join();
    int failLines = 0;
    for (const std::string& m : capture.messages()) failLines += m == "GPU batch: boom";
    EXPECT_EQ(failLines, c.wantFailLines);
    EXPECT_EQ(ExitStatus(rs.exitCode.load()), c.wantExitCode);
    EXPECT_TRUE(rs.stopped());
  }
}

TEST_F(GpuLoopTest, BitDifferenceIsReportedAndTheCPUValueQueued) {
  setJob(rs, MiningJob("j1", "0", kFar));
  rs.vardiffReady.store(1);
  int meeting = 0;
  RunLoop([&](int call, std::span<const common::Hash> h, uint64_t height) -> Dets {
    if (call == 1) rs.requestStop();
    std::vector<double> d = RealDets(h, height);
    for (double& v : d) {
      if (call == 0 && v >= 0) meeting++;
      v = FlipLowBit(v);
    }
    return d;
  });
  ASSERT_GT(meeting, 0) << "no determinant of the batch met the target";
  // The first candidate is confirmed and queued; with it waiting, the others
  // are refused before confirmation.
  std::vector<uint64_t> differ =
      NoncesIn(out.messages(), "GPU/CPU det bits differ nonce=(\\d+) cpu=\\w+ gpu=\\w+");
  ASSERT_EQ(differ.size(), 1u);
  const uint64_t nonce = differ[0];
  const double cpu = CpuDet(nonce);
  EXPECT_THAT(lines("GPU/CPU"),
              ElementsAre("GPU/CPU det bits differ nonce=" + std::to_string(nonce) +
                          " cpu=" + FormatBits(cpu) + " gpu=" + FormatBits(FlipLowBit(cpu))));
  std::vector<share> q = Queued();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].jobID, "j1");
  EXPECT_EQ(q[0].height, kHeight);
  EXPECT_EQ(q[0].nonce, std::to_string(nonce));
  EXPECT_EQ(std::bit_cast<uint64_t>(q[0].det), std::bit_cast<uint64_t>(cpu));
  EXPECT_FALSE(q[0].block);
  EXPECT_EQ(rs.dropped.load(), static_cast<uint64_t>(meeting - 1));
  EXPECT_EQ(rs.hashCount.load(), 2u * kBatch);
}

TEST_F(GpuLoopTest, GPUFalsePositiveIsLoggedAndNotSubmitted) {
  setJob(rs, MiningJob("j1", "100000000000000000000", kFar));  // 10^20
  RunLoop([&](int call, std::span<const common::Hash> h, uint64_t) -> Dets {
    if (call == 1) rs.requestStop();
    std::vector<double> d(h.size(), -1.0);
    d[3] = 1e30;
    return d;
  });
  std::vector<std::string> m = lines("GPU");
  ASSERT_EQ(m.size(), 2u);
  std::vector<uint64_t> fp = NoncesIn(m, "GPU false positive nonce=(\\d+); not submitting");
  ASSERT_EQ(fp.size(), 1u);
  EXPECT_EQ(m[0], "GPU/CPU det bits differ nonce=" + std::to_string(fp[0]) +
                      " cpu=" + FormatBits(CpuDet(fp[0])) + " gpu=" + FormatBits(1e30));
  EXPECT_THAT(Queued(), IsEmpty());
}

// A GPU block verdict goes on to confirmation even with a share waiting;
// an ordinary candidate is refused before it.
TEST_F(GpuLoopTest, BlockVerdictSkipsThePreFilter) {
  setJob(rs, MiningJob("j1", "100000000000000000000", kFar));
  rs.vardiffReady.store(1);
  ASSERT_TRUE(rs.submitCh.TrySend(share{"j1", kHeight, "5", 1e30, false}));
  RunLoop([&](int call, std::span<const common::Hash> h, uint64_t) -> Dets {
    if (call == 1) rs.requestStop();
    std::vector<double> d(h.size(), -1.0);
    d[2] = 1e41;  // meets the block target
    d[5] = 1e30;  // meets only the share target
    return d;
  });
  std::vector<std::string> m = lines("GPU");
  ASSERT_EQ(m.size(), 2u);
  EXPECT_THAT(m[0], ::testing::StartsWith("GPU/CPU det bits differ"));
  EXPECT_THAT(m[1], ::testing::StartsWith("GPU false positive"));
  EXPECT_EQ(rs.dropped.load(), 1u);
  EXPECT_EQ(Queued().size(), 1u);
}

TEST_F(GpuLoopTest, CPUBlockCandidateIsQueuedAsABlock) {
  setJob(rs, MiningJob("j1", "0", "0"));
  RunLoop([&](int call, std::span<const common::Hash> h, uint64_t height) -> Dets {
    if (call == 1) rs.requestStop();
    return RealDets(h, height);
  });
  std::vector<uint64_t> found =
      NoncesIn(out.messages(), "BLOCK candidate height=9262262 nonce=(\\d+)");
  ASSERT_FALSE(found.empty());
  // Block candidates skip the pre-filter and are all admitted.
  std::vector<share> q = Queued();
  ASSERT_EQ(q.size(), found.size());
  for (size_t i = 0; i < q.size(); i++) {
    EXPECT_TRUE(q[i].block);
    EXPECT_EQ(q[i].nonce, std::to_string(found[i]));
    EXPECT_EQ(std::bit_cast<uint64_t>(q[i].det), std::bit_cast<uint64_t>(CpuDet(found[i])));
  }
}

// Events while the GPU works on a batch: its hashes are counted, but none
// of its results is examined (every one would meet the share target).
TEST_F(GpuLoopTest, BatchOverturnedDuringTheGPUCallIsNotExamined) {
  const Job nextHeight =
      MakeJob("j1", kHeight + 1, kAll, kFar, qd::HeaderJSON(CrossCheckHeader(kHeight + 1)));
  const struct {
    std::string name;
    std::function<void(RunState&)> event;
    uint64_t wantHashes;
  } cases[] = {
      {"new job id", [](RunState& rs) { setJob(rs, MiningJob("j2", kAll, kFar)); }, 2 * kBatch},
      {"new height", [&](RunState& rs) { setJob(rs, nextHeight); }, 2 * kBatch},
      {"height closed", [](RunState& rs) { closeHeight(rs, kHeight); }, 2 * kBatch},
      {"stop", [](RunState& rs) { rs.requestStop(); }, kBatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunState rs(LoopTiming());
    CapturedOutput capture(rs);
    setJob(rs, MiningJob("j1", kAll, kFar));
    rs.vardiffReady.store(1);
    // The second batch (if any) ends the loop before it is examined.
    RunLoop(rs, [&](int call, std::span<const common::Hash> h, uint64_t height) -> Dets {
      if (call == 0) c.event(rs);
      if (call == 1) rs.requestStop();
      return RealDets(h, height);
    });
    EXPECT_EQ(rs.hashCount.load(), c.wantHashes);
    EXPECT_THAT(kortan::Queued(rs), IsEmpty());
    EXPECT_EQ(rs.dropped.load(), 0u);
    for (const std::string& m : capture.messages()) EXPECT_FALSE(m.starts_with("GPU")) << m;
  }
}

}  // namespace
}  // namespace kortan

namespace kortan {
namespace {

// The watchdog ends a run whose device call does not come back, like a
// failed GPU; the loop's call watch is what it sees.
TEST_F(GpuLoopTest, WatchdogEndsTheRunWhenADeviceCallHangs) {
  setJob(rs, MiningJob("j1", kFar, kFar));
  CallWatch watch;
  std::atomic<bool> release{false};
  std::atomic<int> calls{0};
  LoopOptions opts;
  opts.watch = &watch;
  std::thread loop([&] {
    GpuLoopWith(
        rs,
        [&](std::span<const common::Hash> h, uint64_t height) -> Dets {
          if (calls++ == 2) {
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          return RealDets(h, height);
        },
        kBatch, opts);
  });
  RunWatchdog(rs, watch, std::chrono::milliseconds(50), std::chrono::milliseconds(2));
  EXPECT_TRUE(rs.stopped());
  EXPECT_EQ(rs.exitCode.load(), ExitCode::kGPU);
  EXPECT_EQ(calls.load(), 3);
  EXPECT_THAT(out.messages(), ::testing::Contains("GPU call not returned after 0s"));
  release = true;
  loop.join();
}

TEST_F(GpuLoopTest, WatchdogLeavesCallsThatReturnAlone) {
  setJob(rs, MiningJob("j1", kFar, kFar));
  CallWatch watch;
  std::atomic<int> calls{0};
  LoopOptions opts;
  opts.watch = &watch;
  std::thread dog([&] {
    RunWatchdog(rs, watch, std::chrono::milliseconds(200), std::chrono::milliseconds(1));
  });
  GpuLoopWith(
      rs,
      [&](std::span<const common::Hash> h, uint64_t height) -> Dets {
        if (++calls == 50) rs.requestStop();
        return RealDets(h, height);
      },
      kBatch, opts);
  dog.join();
  EXPECT_EQ(rs.exitCode.load(), ExitCode::kOk);
  EXPECT_FALSE(watch.Since().has_value());
}

TEST_F(GpuLoopTest, NoBatchStartsWhilePaused) {
  setJob(rs, MiningJob("j1", kFar, kFar));
  std::atomic<bool> paused{true};
  std::atomic<int> calls{0};
  LoopOptions opts;
  opts.paused = &paused;
  std::thread loop([&] {
    GpuLoopWith(
        rs,
        [&](std::span<const common::Hash> h, uint64_t height) -> Dets {
          calls++;
          return RealDets(h, height);
        },
        kBatch, opts);
  });
  // The loop has looked at the flag many times over (1 ms pauses) and made
  // no call; once it clears, calls come.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(calls.load(), 0);
  paused = false;
  while (calls.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  rs.requestStop();
  loop.join();
}

}  // namespace
}  // namespace kortan
