#include "brask/cmd/kortan-gpu/phase_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kortan {
namespace {

// Every part runs once per run, part 0 on the caller, and a run returns only
// when all parts are done; runs follow each other on the same threads.
TEST(PhasePoolTest, EachPartOncePerRunCallerTakesPartZero) {
  for (int threads : {1, 3}) {
    PhasePool pool(threads);
    ASSERT_EQ(pool.size(), threads);
    for (int run = 0; run < 50; run++) {
      std::vector<std::atomic<int>> calls(static_cast<size_t>(threads));
      std::thread::id part0;
      pool.Run([&](int part) {
        if (part == 0) part0 = std::this_thread::get_id();
        calls[static_cast<size_t>(part)]++;
      });
      for (const std::atomic<int>& c : calls) ASSERT_EQ(c.load(), 1);
      EXPECT_EQ(part0, std::this_thread::get_id());
    }
  }
}

TEST(PartOfTest, ConsecutiveNearlyEqualParts) {
  size_t at = 0;
  for (int part = 0; part < 3; part++) {
    const PartRange r = PartOf(10, part, 3);
    EXPECT_EQ(r.begin, at);
    EXPECT_GE(r.end - r.begin, 3u);
    EXPECT_LE(r.end - r.begin, 4u);
    at = r.end;
  }
  EXPECT_EQ(at, 10u);
  EXPECT_EQ(PartOf(1, 0, 2).begin, PartOf(1, 0, 2).end);  // an empty part
}

}  // namespace
}  // namespace kortan
