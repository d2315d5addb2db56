// The benchmark's straightforward reference gives the production core's bits.
#include "reference_pow.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <vector>

#include "brask/qd/matrix.h"
#include "consensus/veskrand/rng_source.h"

namespace reference {
namespace {

// The literal step against the core's one-multiply form, near the values
// where the quotient's sign and the 2^48 fix change, and at random.
TEST(ReferenceSeedrand, EqualsTheCore) {
  std::vector<int64_t> xs;
  for (int64_t d = 0; d < 8; d++)
    for (int64_t c : {INT64_MIN + 7, INT64_MAX - 7, int64_t{0}, int64_t{1} << 48})
      xs.push_back(veskrand::WrapAdd(c, d - 4));
  std::mt19937_64 rng(6);
  for (int i = 0; i < 10000; i++) xs.push_back(static_cast<int64_t>(rng()));
  for (int64_t x : xs) ASSERT_EQ(seedrand(x), veskrand::seedrand(x)) << x;
}

// Rejected draws of both bounded draws, from crafted words.
TEST(ReferenceSource, RejectionsMatchTheCore) {
  for (bool ulvar : {false, true}) {
    Source ref;
    veskrand::rngSource core;
    ref.seed(42, ulvar);
    if (ulvar) {
      core.Seed_UlvarFork(42);
    } else {
      core.Seed(42);
    }
    ASSERT_EQ(0, std::memcmp(ref.vec, core.vec, sizeof ref.vec)) << ulvar;
    // Draw k adds vec[334 - k] and vec[607 - k]: draws 1 and 2 give
    // 2^63 - 1 (rejected by the large draw), draw 4 gives 2^63 - 2 (rejected
    // by the draw of an element).
    const struct {
      int word;
      int64_t sum;
    } crafted[] = {{333, INT64_MAX}, {332, INT64_MAX}, {330, INT64_MAX - 1}};
    for (const auto& c : crafted) {
      ref.vec[c.word] = veskrand::WrapSub(c.sum, ref.vec[c.word + 273]);
      core.vec[c.word] = ref.vec[c.word];
    }
    for (int i = 0; i < 20; i++) {
      EXPECT_EQ(ref.int63n(veskrand::rngMask), veskrand::int63n(core, veskrand::rngMask));
      EXPECT_EQ(ref.int63n(3), veskrand::int63n(core, 3));
    }
  }
}

TEST(ReferenceHashPivots, SameBitsAsTheCore) {
  std::mt19937_64 rng(25);
  std::vector<uint8_t> hashes(32 * 200);
  for (auto& b : hashes) b = static_cast<uint8_t>(rng());
  // Seeds of zero, negative and the most negative value in the first rows.
  std::memset(&hashes[0], 0, 32);
  std::memset(&hashes[32], 0xFF, 32);
  hashes[64] = 0x80;
  std::memset(&hashes[65], 0, 31);
  for (bool ulvar : {false, true}) {
    for (size_t h = 0; h < hashes.size(); h += 32) {
      double m[qd::MatrixSize], diag[qd::MatrixDim], wantM[qd::MatrixSize], want[qd::MatrixDim];
      const int32_t sign = HashPivots(&hashes[h], ulvar, m, diag);
      ASSERT_EQ(sign, qd::HashPivots(&hashes[h], ulvar, wantM, want)) << h / 32;
      for (int j = 0; j < qd::MatrixDim; j++)
        ASSERT_EQ(std::bit_cast<uint64_t>(diag[j]), std::bit_cast<uint64_t>(want[j]))
            << "hash " << h / 32 << " pivot " << j;
    }
  }
}

}  // namespace
}  // namespace reference
