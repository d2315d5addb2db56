#include "brask/cmd/kortan-gpu/offline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>

#include "brask/cmd/kortan-gpu/format.h"
#include "brask/cmd/kortan-gpu/pipeline_testutil.h"
#include "brask/qd/pow.h"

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

  DetsFn fn() {
    return [this](std::span<const common::Hash> h, uint64_t height) -> Dets {
      calls.push_back({{h.begin(), h.end()}, height});
      std::vector<double> d;
      for (const common::Hash& x : h) d.push_back(qd::Det(x, height));
      return tamper ? tamper(height, std::move(d)) : d;
    };
  }
};

common::Hash hashAt(uint64_t height, uint64_t nonce) {
  qd::Header h = crossCheckHeader(height);
  return h.HashWithNonce(nonce);
}

TEST(CrossCheckTest, ChecksNonces997iPlus1AtBothHeightsInOrder) {
  for (int64_t n : {int64_t{4}, int64_t{1}, int64_t{0}, int64_t{-3}}) {
    SCOPED_TRACE(n);
    RecordingGPU gpu;
    ASSERT_TRUE(crossCheckWith(gpu.fn(), n).ok());
    const int64_t want = n < 1 ? 1 : n;
    ASSERT_EQ(gpu.calls.size(), 2u);
    EXPECT_EQ(gpu.calls[0].height, 9262262u);
    EXPECT_EQ(gpu.calls[1].height, 1u);
    for (const RecordingGPU::Call& c : gpu.calls) {
      ASSERT_EQ(c.hashes.size(), static_cast<size_t>(want));
      for (int64_t i = 0; i < want; i++) EXPECT_EQ(c.hashes[i], hashAt(c.height, 997 * i + 1));
    }
  }
}

TEST(CrossCheckTest, HeaderIsTheFixedCheckHeader) {
  qd::Header h = crossCheckHeader(1);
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
  common::Status st = crossCheckWith(gpu.fn(), 3);
  const double cpu = qd::Det(hashAt(1, 998), 1);
  const double gpuValue = std::bit_cast<double>(std::bit_cast<uint64_t>(cpu) ^ 1);
  EXPECT_EQ(st.message(), "GPU/CPU determinant mismatch height=1 index=1 cpu=" + formatBits(cpu) +
                              " (" + formatG(cpu) + ") gpu=" + formatBits(gpuValue) + " (" +
                              formatG(gpuValue) + ")");
}

TEST(CrossCheckTest, WrongCountAndGPUErrorsEndTheCheck) {
  const common::Status gpuErr = common::Status::Error("gpu device closed");
  RecordingGPU shortGPU;
  shortGPU.tamper = [](uint64_t, std::vector<double> d) -> Dets {
    d.pop_back();
    return d;
  };
  EXPECT_EQ(crossCheckWith(shortGPU.fn(), 2).message(), "GPU returned 1 determinants, want 2");
  EXPECT_EQ(shortGPU.calls.size(), 1u);

  RecordingGPU failing;
  failing.tamper = [&](uint64_t, std::vector<double>) -> Dets { return gpuErr; };
  EXPECT_EQ(crossCheckWith(failing.fn(), 2), gpuErr);  // the very error value
  EXPECT_EQ(failing.calls.size(), 1u);
}

class BenchTest : public PipelineTest {};

TEST_F(BenchTest, RunsTheLoopOnTheSyntheticJobAndPrintsTheRate) {
  hashCount.store(0);
  benchWith([](std::span<const common::Hash> h,
               uint64_t) -> Dets { return std::vector<double>(h.size(), 1e30); },
            "fake device", 16, 1);
  std::shared_ptr<const work> w = cur.load();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->job->JobID, "bench");
  EXPECT_EQ(w->job->Height, 9262262u);
  EXPECT_EQ(w->job->ShareTarget, "1" + std::string(40, '0'));
  EXPECT_EQ(w->job->BlockTarget, w->job->ShareTarget);
  EXPECT_EQ(*w->hdr->Difficulty, 2854297);
  EXPECT_EQ(w->hdr->Height, 9262262u);

  const uint64_t n = hashCount.load();
  EXPECT_GT(n, 0u);
  EXPECT_EQ(n % 16, 0u);
  EXPECT_THAT(out.messages(), ElementsAre("new job bench height=9262262 share_diff=0",
                                          "bench: batch=16 hashes=" + std::to_string(n) + " -> " +
                                              std::to_string(n) + " H/s (fake device)"));
  EXPECT_EQ(submitCh.size(), 0u);
  EXPECT_TRUE(stopped());
}

}  // namespace
}  // namespace kortan
