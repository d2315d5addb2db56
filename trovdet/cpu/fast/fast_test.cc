// The fast kernel against the plain core (BuildMatrix and luFactor), bit for
// bit, on every path this processor can run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "brask/qd/matrix.h"
#include "consensus/veskrand/rng_source.h"
#include "cpu/fast/fast_testutil.h"
#include "cpu/fast/kernel.h"
#include "cpu/fast/paths_testutil.h"
#include "cpu/fast/row_fallback.h"
#include "tests/kernel_cases.h"

namespace trovdet::fast {
namespace {

using trovdet::ForcedMatrix;
using trovdet::TestHashes;

constexpr int kDim = qd::MatrixDim;
constexpr int kSize = qd::MatrixSize;

// The plain core's pivots and signs, computed once per era on two threads.
struct Plain {
  std::vector<uint8_t> hashes;
  std::vector<double> diags;
  std::vector<int32_t> signs;
};

const int kHashes = BitIdentityHashes();

const Plain& plain(bool ulvar) {
  static Plain eras[2];
  Plain& p = eras[ulvar];
  if (p.hashes.empty()) {
    p.hashes = TestHashes(kHashes, ulvar ? 2979594 : 2979593);
    p.diags.resize(kDim * kHashes);
    p.signs.resize(kHashes);
    auto part = [&](int from, int to) {
      double m[kSize];
      for (int i = from; i < to; i++)
        p.signs[i] = qd::HashPivots(&p.hashes[32 * i], ulvar, m, &p.diags[kDim * i]);
    };
    std::thread other(part, 0, kHashes / 2);
    part(kHashes / 2, kHashes);
    other.join();
  }
  return p;
}

void ExpectSame(const Plain& want, const std::vector<double>& diags,
                const std::vector<int32_t>& signs, int n, const std::string& what) {
  int bad = 0;
  for (int i = 0; i < n && bad < 5; i++) {
    bool same = signs[i] == want.signs[i];
    for (int j = 0; j < kDim; j++)
      same = same && bits(diags[kDim * i + j]) == bits(want.diags[kDim * i + j]);
    if (!same) {
      bad++;
      ADD_FAILURE() << what << ": hash " << i << " differs from the plain core";
    }
  }
}

TEST(FastKernel, BitIdenticalToThePlainCoreInBothEras) {
  for (Path path : UsablePaths()) {
    for (bool ulvar : {false, true}) {
      const Plain& want = plain(ulvar);
      std::vector<double> diags(kDim * kHashes);
      std::vector<int32_t> signs(kHashes);
      FactorSpan(path, want.hashes.data(), kHashes, ulvar, diags.data(), signs.data(),
                 TestWorkspace());
      ExpectSame(want, diags, signs, kHashes,
                 std::string(PathName(path)) + (ulvar ? " era 2" : " era 1"));
    }
  }
}

TEST(FastKernel, MatricesEqualBuildMatrix) {
  const int n = 50;
  const std::vector<uint8_t> hashes = TestHashes(n, 7);
  for (Path path : UsablePaths()) {
    for (bool ulvar : {false, true}) {
      std::vector<double> got(kSize * n);
      BuildSpan(path, hashes.data(), n, ulvar, got.data(), TestWorkspace());
      for (int i = 0; i < n; i++) {
        double want[kSize];
        qd::BuildMatrix(&hashes[32 * i], ulvar, want);
        ASSERT_EQ(std::memcmp(want, &got[kSize * i], sizeof want), 0)
            << PathName(path) << " era " << ulvar << " hash " << i;
      }
    }
  }
}

TEST(FastKernel, PartialGroupsWriteExactlyTheirHashes) {
  const Plain& want = plain(true);
  for (Path path : UsablePaths()) {
    for (int n : {1, 7, 9, ChainLanes(path) + 1, GroupSize(path) - 1, GroupSize(path) + 1,
                  2 * GroupSize(path) + 3}) {
      std::vector<double> diags(kDim * (n + 1), -7.0);
      std::vector<int32_t> signs(n + 1, 5);
      FactorSpan(path, want.hashes.data(), n, true, diags.data(), signs.data(), TestWorkspace());
      ExpectSame(want, diags, signs, n, std::string(PathName(path)) + " n=" + std::to_string(n));
      EXPECT_EQ(signs[n], 5) << n;  // nothing written past the span
      EXPECT_EQ(diags[kDim * n], -7.0) << n;
    }
  }
}

TEST(SparseWords, SixtyDrawsReadOnlyTheirHundredTwentyWords) {
  auto read = [](int w) { return (w >= 274 && w <= 333) || (w >= 547 && w <= 606); };
  veskrand::rngSource seeded;
  seeded.Seed_UlvarFork(12345);
  auto draws = [](veskrand::rngSource src) {
    std::vector<uint64_t> d;
    for (int k = 0; k < 60; k++) d.push_back(src.Uint64());
    return d;
  };
  const std::vector<uint64_t> want = draws(seeded);
  veskrand::rngSource other = seeded;
  for (int w = 0; w < veskrand::rngLen; w++)
    if (!read(w)) other.vec[w] = ~other.vec[w];
  EXPECT_EQ(draws(other), want);  // no other word matters
  for (int w : {274, 333, 547, 606}) {
    veskrand::rngSource one = seeded;
    one.vec[w] ^= 1;
    EXPECT_NE(draws(one), want) << w;  // each of these does
  }
}

// The test hook: for the chosen hash and row, a feed word so that draw k
// (k = 1..60 reads words 334-k and 607-k) has the value `draw`.
struct Forced {
  const uint8_t* hash;
  int row;
  bool ulvar;
  int k;
  uint64_t draw;
};
Forced forced;

bool ForceDraw(const uint8_t* hash, int row, int64_t seed, Tamper* out) {
  if (std::memcmp(hash, forced.hash, 32) != 0 || row != forced.row) return false;
  veskrand::rngSource src;
  if (forced.ulvar) {
    src.Seed_UlvarFork(seed);
  } else {
    src.Seed(seed);
  }
  out->word = 334 - forced.k;
  out->value = static_cast<int64_t>(forced.draw - static_cast<uint64_t>(src.vec[607 - forced.k]));
  return true;
}

// The plain core's matrix of `hash` with the same draw forced.
void PlainTampered(const uint8_t* hash, bool ulvar, double* m) {
  if (std::memcmp(hash, forced.hash, 32) == 0) {
    ForcedMatrix(hash, ulvar, forced.row, forced.k, forced.draw, m);
  } else {
    qd::BuildMatrix(hash, ulvar, m);
  }
}

TEST(Rejection, CraftedDrawsFallBackToTheFullGenerator) {
  const int n = 45;  // more than one group on every path
  const std::vector<uint8_t> hashes = TestHashes(n, 99);
  const uint64_t top = uint64_t{1} << 63;
  const struct {
    int lane, row, k;
    uint64_t draw;
    bool fallback;  // the row is redone by the full generator
  } cases[] = {
      {3, 0, 1, top - 1, true},          // the first large draw is rejected
      {17, 29, 59, ~uint64_t{0}, true},  // the last large draw, top bit set
      {40, 12, 2, top - 2, true},        // an element draw at the bound
      {8, 5, 60, top - 2, true},         // the last element draw
      {21, 7, 2, top - 3, false},        // just below: accepted, and 2^63-3 mod 3 = 2
      // A large draw of 2^63-2 is accepted, but the check is shared with the
      // element draws: redone, with the same result.
      {33, 3, 1, top - 2, true},
  };
  for (Path path : UsablePaths()) {
    for (bool ulvar : {false, true}) {
      for (const auto& c : cases) {
        forced = {&hashes[32 * c.lane], c.row, ulvar, c.k, c.draw};
        SetTamperHook(ForceDraw);
        const int64_t before = FallbackRows();
        std::vector<double> got(kSize * n);
        BuildSpan(path, hashes.data(), n, ulvar, got.data(), TestWorkspace());
        const int64_t redone = FallbackRows() - before;
        SetTamperHook(nullptr);

        const std::string what = std::string(PathName(path)) + " era " + std::to_string(ulvar) +
                                 " row " + std::to_string(c.row) + " k " + std::to_string(c.k);
        // A flagged draw redoes that row of the whole group.
        EXPECT_EQ(redone > 0, c.fallback) << what;
        for (int i = 0; i < n; i++) {
          double want[kSize];
          PlainTampered(&hashes[32 * i], ulvar, want);
          ASSERT_EQ(std::memcmp(want, &got[kSize * i], sizeof want), 0) << what << " hash " << i;
        }
      }
    }
  }
}

TEST(Dispatch, EnvironmentForcesThePortablePath) {
  const char* force = std::getenv("TROVDET_FORCE_PORTABLE");
  const bool forcedPortable = force != nullptr && std::string(force) == "1";
  const Path want = forcedPortable || !Avx512Usable() ? Path::Portable : Path::Avx512;
  EXPECT_EQ(SelectedPath(), want);
  EXPECT_STREQ(PathName(SelectedPath()), forcedPortable ? "portable" : PathName(want));
}

}  // namespace
}  // namespace trovdet::fast
