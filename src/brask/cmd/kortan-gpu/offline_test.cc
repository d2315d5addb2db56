#include "brask/cmd/kortan-gpu/offline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>

#include "brask/cmd/kortan-gpu/format.h"
#include "brask/cmd/kortan-gpu/pipeline_testutil.h"
#include "brask/gpu/finish.h"
#include "brask/qd/matrix.h"
#include "brask/qd/nonce_hasher.h"
#include "brask/qd/pow.h"
#include "kernel/search_filter.h"

namespace kortan {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using Dets = common::Result<std::vector<double>>;

// A GPU stand-in that records its calls and answers with the CPU
// determinants, changed by `tamper` when set.
struct RecordingGPU {
  struct Call {
    std::vector<common::Hash> hashes;
    uint64_t height;
  };
  std::vector<Call> calls;
  std::function<Dets(uint64_t height, std::vector<double>)> tamper;

  DetsFn AsDetsFn() {
    return [this](std::span<const common::Hash> h, uint64_t height) -> Dets {
      calls.push_back({{h.begin(), h.end()}, height});
      std::vector<double> d;
      for (const common::Hash& x : h) d.push_back(qd::Det(x, height));
      return tamper ? tamper(height, std::move(d)) : d;
    };
  }
};

common::Hash HashAt(uint64_t height, uint64_t nonce) {
  qd::Header h = CrossCheckHeader(height);
  return h.HashWithNonce(nonce);
}

TEST(CrossCheckTest, ChecksNonces997iPlus1AtBothHeightsInOrder) {
  for (int64_t n : {int64_t{4}, int64_t{1}, int64_t{0}, int64_t{-3}}) {
    SCOPED_TRACE(n);
    RecordingGPU gpu;
    ASSERT_TRUE(CrossCheckWith(gpu.AsDetsFn(), n).ok());
    const int64_t want = n < 1 ? 1 : n;
    ASSERT_EQ(gpu.calls.size(), 2u);
    EXPECT_EQ(gpu.calls[0].height, 9262262u);
    EXPECT_EQ(gpu.calls[1].height, 1u);
    for (const RecordingGPU::Call& c : gpu.calls) {
      ASSERT_EQ(c.hashes.size(), static_cast<size_t>(want));
      for (int64_t i = 0; i < want; i++) EXPECT_EQ(c.hashes[i], HashAt(c.height, 997 * i + 1));
    }
  }
}

TEST(CrossCheckTest, LargeCountsGoInPiecesNumberedAsOne) {
  RecordingGPU gpu;
  gpu.tamper = [](uint64_t height, std::vector<double> d) -> Dets {
    if (height == 1 && d.size() == 6) d[1] = -d[1] - 1;  // index 7+7+1 of the count
    return d;
  };
  common::Status st = CrossCheckWith(gpu.AsDetsFn(), 20, 7);
  EXPECT_THAT(st.message(), MatchesRegex("GPU/CPU determinant mismatch height=1 index=15 .*"));
  ASSERT_EQ(gpu.calls.size(), 6u);
  for (size_t c = 0; c < 6; c++) {
    const RecordingGPU::Call& call = gpu.calls[c];
    EXPECT_EQ(call.height, c < 3 ? 9262262u : 1u);
    ASSERT_EQ(call.hashes.size(), c % 3 == 2 ? 6u : 7u);
    for (size_t k = 0; k < call.hashes.size(); k++) {
      EXPECT_EQ(call.hashes[k], HashAt(call.height, 997 * (7 * (c % 3) + k) + 1));
    }
  }
}

TEST(CrossCheckTest, HeaderIsTheFixedCheckHeader) {
  qd::Header h = CrossCheckHeader(1);
  EXPECT_EQ(*h.Difficulty, 2854297);
  EXPECT_EQ(*h.CreateTimestamp, 1700000000);
  EXPECT_EQ(h.ExtraData, "kortan-gpu-check");
  EXPECT_EQ(h.Height, 1u);
  EXPECT_TRUE(h.PreviousBlockHash.IsEmpty());
  EXPECT_EQ(h.Consensus, 0u);
}

TEST(CrossCheckTest, FirstMismatchIsReportedWithBitsAndValues) {
  RecordingGPU gpu;
  gpu.tamper = [](uint64_t height, std::vector<double> d) -> Dets {
    if (height == 1) {
      d[1] = std::bit_cast<double>(std::bit_cast<uint64_t>(d[1]) ^ 1);
      d[2] = 0;
    }
    return d;
  };
  common::Status st = CrossCheckWith(gpu.AsDetsFn(), 3);
  const double cpu = qd::Det(HashAt(1, 998), 1);
  const double gpuValue = std::bit_cast<double>(std::bit_cast<uint64_t>(cpu) ^ 1);
  EXPECT_EQ(st.message(), "GPU/CPU determinant mismatch height=1 index=1 cpu=" + FormatBits(cpu) +
                              " (" + FormatG(cpu) + ") gpu=" + FormatBits(gpuValue) + " (" +
                              FormatG(gpuValue) + ")");
}

TEST(CrossCheckTest, WrongCountAndGPUErrorsEndTheCheck) {
  const common::Status gpuErr = common::Status::Error("gpu device closed");
  RecordingGPU shortGPU;
  shortGPU.tamper = [](uint64_t, std::vector<double> d) -> Dets {
    d.pop_back();
    return d;
  };
  EXPECT_EQ(CrossCheckWith(shortGPU.AsDetsFn(), 2).message(),
            "GPU returned 1 determinants, want 2");
  EXPECT_EQ(shortGPU.calls.size(), 1u);

  RecordingGPU failing;
  failing.tamper = [&](uint64_t, std::vector<double>) -> Dets { return gpuErr; };
  EXPECT_EQ(CrossCheckWith(failing.AsDetsFn(), 2), gpuErr);  // the very error value
  EXPECT_EQ(failing.calls.size(), 1u);
}

class BenchTest : public PipelineTest {};

// A device search stand-in: the CPU's pivots of every nonce, filtered as
// the device does, then changed by `tamper` when set. Records the heights
// and ranges it was asked for.
struct SearchingGPU {
  std::vector<std::string> calls;
  std::function<common::Result<gpu::SearchFound>(gpu::SearchFound)> tamper;

  SearchFn AsDetsFn() {
    return [this](const gpu::SearchTemplate& tmpl, uint64_t first,
                  size_t n) -> common::Result<gpu::SearchFound> {
      const uint64_t height = tmpl.job(1).ulvar ? 9262262 : 1;
      calls.push_back(std::to_string(height) + ":" + std::to_string(first) + "+" +
                      std::to_string(n));
      std::vector<common::Hash> h(n);
      qd::NonceHasher(CrossCheckHeader(height)).HashRange(first, n, h.data());
      gpu::SearchFound f;
      double m[qd::MatrixSize];
      for (size_t i = 0; i < n; i++) {
        trov_candidate c{};
        c.index = i;
        c.sign = qd::HashPivots(h[i].data.data(), height >= qd::UlvarForkHeight, m, c.pivots);
        if (TrovMayMeet(c.pivots, c.sign, tmpl.limit())) f.cands.push_back(c);
      }
      return tamper ? tamper(std::move(f)) : f;
    };
  }
};

TEST(CrossCheckSearchTest, RangesOfBothErasPassWithTheDeviceFilter) {
  SearchingGPU gpu;
  EXPECT_TRUE(CrossCheckSearchWith(gpu.AsDetsFn(), 4).ok());
  EXPECT_THAT(gpu.calls, ElementsAre("9262262:1+64", "1:1+64"));
  gpu.calls.clear();
  EXPECT_TRUE(CrossCheckSearchWith(gpu.AsDetsFn(), 0).ok());
  EXPECT_THAT(gpu.calls, ElementsAre("9262262:1+16", "1:1+16"));
}

// The check is only as strong as its target: about one hash in seven must
// meet it (cut to 32 bits, as an unsigned long is on Windows, it lets about
// half of them through).
TEST(CrossCheckSearchTest, AboutOneHashInSevenMeetsTheTarget) {
  SearchingGPU gpu;
  const common::BigInt target(searchCheckTarget);
  size_t tried = 0, met = 0;
  SearchFn inner = gpu.AsDetsFn();
  SearchFn counting = [&](const gpu::SearchTemplate& tmpl, uint64_t first,
                          size_t n) -> common::Result<gpu::SearchFound> {
    common::Result<gpu::SearchFound> f = inner(tmpl, first, n);
    if (f.ok()) {
      tried += n;
      for (const trov_candidate& c : f->cands)
        met += qd::DetMeets(gpu::detFrom(c.pivots, c.sign), target) ? 1 : 0;
    }
    return f;
  };
  ASSERT_TRUE(CrossCheckSearchWith(counting, 16).ok());
  EXPECT_GT(met * 12, tried) << met << " of " << tried;
  EXPECT_LT(met * 4, tried) << met << " of " << tried;
}

TEST(CrossCheckSearchTest, AMissingOrDifferentCandidateFailsTheCheck) {
  SearchingGPU gpu;
  // The CPU finds the nonce: the first candidate that meets the target.
  const common::BigInt target(searchCheckTarget);
  auto meets = [&](const trov_candidate& c) {
    return qd::DetMeets(gpu::detFrom(c.pivots, c.sign), target);
  };
  const struct {
    const char* name;
    std::function<void(trov_candidate&, gpu::SearchFound&, size_t)> change;
    const char* want;
  } cases[] = {
      {"missing",
       [](trov_candidate&, gpu::SearchFound& f, size_t k) {
         f.cands.erase(f.cands.begin() + static_cast<std::ptrdiff_t>(k));
       },
       "GPU search missed nonce=[0-9]+ height=9262262 cpu=[0-9a-f]+ \\(.*\\)"},
      {"pivot bit",
       [](trov_candidate& c, gpu::SearchFound&, size_t) {
         c.pivots[29] = std::bit_cast<double>(std::bit_cast<uint64_t>(c.pivots[29]) ^ 1);
       },
       "GPU/CPU search pivot mismatch height=9262262 nonce=[0-9]+ pivot=29 cpu=[0-9a-f]+ "
       "gpu=[0-9a-f]+"},
      {"sign", [](trov_candidate& c, gpu::SearchFound&, size_t) { c.sign = -c.sign; },
       "GPU/CPU search sign mismatch height=9262262 nonce=[0-9]+ cpu=-?1 gpu=-?1"},
      {"dropped", [](trov_candidate&, gpu::SearchFound& f, size_t) { f.dropped = 3; },
       "GPU search dropped 3 candidates for room"},
  };
  for (const auto& c : cases) {
    gpu.tamper = [&](gpu::SearchFound f) -> common::Result<gpu::SearchFound> {
      for (size_t k = 0; k < f.cands.size(); k++) {
        if (meets(f.cands[k])) {
          c.change(f.cands[k], f, k);
          break;
        }
      }
      return f;
    };
    common::Status st = CrossCheckSearchWith(gpu.AsDetsFn(), 4);
    EXPECT_THAT(st.message(), MatchesRegex(c.want)) << c.name;
  }
  gpu.tamper = [](gpu::SearchFound) -> common::Result<gpu::SearchFound> {
    return common::Status::Error("gpu device closed");
  };
  EXPECT_EQ(CrossCheckSearchWith(gpu.AsDetsFn(), 4).message(), "gpu device closed");
}

TEST_F(BenchTest, RunsTheLoopOnTheSyntheticJobAndPrintsTheRate) {
  rs.hashCount.store(0);
  BenchWith(
      rs,
      [](std::span<const common::Hash> h, uint64_t) -> Dets {
        return std::vector<double>(h.size(), 1e30);
      },
      "fake device", 16, 1);
  std::shared_ptr<const work> w = rs.cur.load();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->job->JobID, "bench");
  EXPECT_EQ(w->job->Height, 9262262u);
  EXPECT_EQ(w->job->ShareTarget, "1" + std::string(40, '0'));
  EXPECT_EQ(w->job->BlockTarget, w->job->ShareTarget);
  EXPECT_EQ(*w->hdr->Difficulty, 2854297);
  EXPECT_EQ(w->hdr->Height, 9262262u);

  const uint64_t n = rs.hashCount.load();
  EXPECT_GT(n, 0u);
  EXPECT_EQ(n % 16, 0u);
  EXPECT_THAT(out.messages(), ElementsAre("new job bench height=9262262 share_diff=0",
                                          "bench: batch=16 hashes=" + std::to_string(n) + " -> " +
                                              std::to_string(n) + " H/s (fake device)"));
  EXPECT_EQ(rs.submitCh.size(), 0u);
  EXPECT_TRUE(rs.stopped());
}

}  // namespace
}  // namespace kortan
