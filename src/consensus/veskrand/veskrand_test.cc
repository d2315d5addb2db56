#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "consensus/veskrand/rand.h"
#include "consensus/veskrand/rng_source.h"

namespace veskrand {
namespace {

constexpr int64_t kMin = INT64_MIN;
constexpr int64_t kMax = INT64_MAX;

rngSource seeded(int64_t seed, bool ulvar) {
  rngSource r;
  if (ulvar) {
    r.Seed_UlvarFork(seed);
  } else {
    r.Seed(seed);
  }
  return r;
}

TEST(Seedrand, Examples) {
  const struct {
    int64_t in, out;
  } cases[] = {{1, 44485709377909},
               {6, 266914256267454},
               {-1, 236989267332747},
               {89482311, 4206583774893108083},
               {kMax, 3074506684901117579}};
  for (const auto& c : cases) EXPECT_EQ(seedrand(c.in), c.out) << c.in;
}

// The step as first written: hi and lo multiplied separately.
int64_t LiteralSeedrand(int64_t x) {
  const int64_t hi = x / 6, lo = x % 6;
  int64_t y = WrapSub(WrapMul(seedA, lo), WrapMul(seedR, hi));
  if (y < 0) y = WrapAdd(y, seedM);
  return y;
}

TEST(Seedrand, EqualsTheLiteralFormula) {
  std::vector<int64_t> xs;
  for (int64_t d = 0; d <= 12; d++) {
    xs.push_back(kMin + d);
    xs.push_back(kMax - d);
    xs.push_back(d - 6);
  }
  std::mt19937_64 rng(6);
  for (int i = 0; i < 100000; i++) xs.push_back(static_cast<int64_t>(rng()));
  for (int64_t x : xs) ASSERT_EQ(seedrand(x), LiteralSeedrand(x)) << x;
}

// The table's digest is checked on the source by rng_cooked_digest_test.py;
// this checks that the compiled array holds the same values.
TEST(RngCooked, IsThePublishedTable) {
  int negatives = 0;
  for (int i = 0; i < rngLen; i++) negatives += rngCooked[i] < 0;
  EXPECT_EQ(negatives, 300);
  EXPECT_EQ(rngCooked[0], -4181792142133755926);
  EXPECT_EQ(rngCooked[606], 4152330101494654406);
}

TEST(RngSource, FirstDrawsOfBothEras) {
  const struct {
    bool ulvar;
    int64_t seed;
    int64_t draws[3];
  } cases[] = {
      {false, 1, {1740354508013391437, 1332720300375975080, 2323618406123517866}},
      {false, 0, {2840802933325452321, 2205414831712576260, 9017169099616435170}},
      {false, -1, {3604554792722102237, 7174460222025789666, 7757742345636309168}},
      {false, kMin, {4997314657671492017, 2222027295154199380, 5528408928065603666}},
      {false, kMax, {4140504828564255153, 4052459068703595348, 8460533760460507218}},
      {true, 1, {5474150004584727056, 2873668074831538721, 3777052505246561871}},
      {true, 0, {1046508478452493090, 273256287584071891, 1331515469345402685}},
      {true, -1, {6520900951225528659, 6532815889150883128, 5027885908448029734}},
      {true, kMin, {1857716785842345194, 3548462794773679115, 3233369861778569669}},
      {true, kMax, {2655979819793765610, 7299961284373302283, 4129586187625298373}},
  };
  for (const auto& c : cases) {
    rngSource r = seeded(c.seed, c.ulvar);
    for (int64_t want : c.draws)
      EXPECT_EQ(r.Int63(), want) << "ulvar=" << c.ulvar << " seed=" << c.seed;
  }
}

TEST(RngSource, FirstWordsAfterSeeding) {
  const rngSource a = seeded(1, false);
  EXPECT_EQ(a.vec[0], 3343655734091864863);
  EXPECT_EQ(a.vec[1], -4046309144107525142);
  EXPECT_EQ(a.vec[2], 1475113072029649714);
  EXPECT_EQ(a.tap, 0);
  EXPECT_EQ(a.feed, 334);
  const rngSource b = seeded(1, true);
  EXPECT_EQ(b.vec[0], -7219886537500717986);
  EXPECT_EQ(b.vec[1], -3905679651567990670);
  EXPECT_EQ(b.vec[2], 484280772188382047);
}

TEST(RngSource, ZeroSeedStandsForItsReplacement) {
  for (bool ulvar : {false, true}) {
    const rngSource z = seeded(0, ulvar);
    const rngSource r = seeded(zeroSeed, ulvar);
    EXPECT_EQ(std::memcmp(z.vec, r.vec, sizeof z.vec), 0) << ulvar;
  }
}

TEST(RngSource, FirstDrawAddsWords333And606) {
  rngSource r = seeded(12345, true);
  const int64_t sum = WrapAdd(r.vec[333], r.vec[606]);
  EXPECT_EQ(r.Uint64(), static_cast<uint64_t>(sum));
  EXPECT_EQ(r.vec[333], sum);
}

TEST(Int63n, TenDrawsOfThree) {
  const int64_t first[] = {2, 2, 2, 0, 0, 0, 1, 2, 1, 1};
  const int64_t second[] = {2, 2, 0, 0, 0, 0, 0, 2, 2, 2};
  RandObj a = NewRandObj(NewSource(1));
  RandObj b = NewRandObj(NewSource_UlvarFork(1));
  for (int i = 0; i < 10; i++) {
    EXPECT_EQ(a.Int63n(3), first[i]) << i;
    EXPECT_EQ(b.Int63n(3), second[i]) << i;
  }
}

// Plays back fixed Int63 values and counts how many were drawn.
class scriptedSource final : public Source {
 public:
  explicit scriptedSource(std::vector<int64_t> v) : v_(std::move(v)) {}
  int64_t Int63() override { return v_.at(drawn++); }
  void Seed(int64_t) override {}
  size_t drawn = 0;

 private:
  std::vector<int64_t> v_;
};

TEST(Int63n, RejectionAndPowersOfTwo) {
  const struct {
    int64_t n;
    std::vector<int64_t> draws;
    int64_t want;
    size_t consumed;
  } cases[] = {
      {kMax, {kMax, 77}, 77, 2},        // only 2^63 - 1 is rejected
      {kMax, {kMax - 1}, kMax - 1, 1},  // the accepted draw is the result
      {3, {kMax - 1, kMax, 5}, 2, 3},   // 2^63 - 2 and 2^63 - 1 are rejected
      {3, {kMax - 2}, (kMax - 2) % 3, 1},
      {1, {kMax}, 0, 1},  // a power of two: one draw, masked
      {8, {kMax}, 7, 1},
  };
  for (const auto& c : cases) {
    auto src = std::make_shared<scriptedSource>(c.draws);
    RandObj r = NewRandObj(src);
    EXPECT_EQ(r.Int63n(c.n), c.want) << c.n;
    EXPECT_EQ(src->drawn, c.consumed) << c.n;
  }
}

TEST(RandObj, KnowsASource64) {
  auto s = NewSource(7);
  Source* raw = s.get();
  RandObj r = NewRandObj(std::move(s));
  EXPECT_EQ(r.s64, dynamic_cast<Source64*>(raw));
  EXPECT_NE(r.s64, nullptr);
  EXPECT_EQ(NewRandObj(std::make_shared<scriptedSource>(std::vector<int64_t>{})).s64, nullptr);

  rngSource direct = seeded(7, false);
  EXPECT_EQ(r.s64->Uint64(), direct.Uint64());
  EXPECT_EQ(r.src->Int63(), direct.Int63());
}

TEST(RandObjDeath, Int63nRejectsNonPositive) {
  RandObj r = NewRandObj(NewSource(1));
  EXPECT_DEATH(r.Int63n(0), "invalid argument to Int63n");
}

}  // namespace
}  // namespace veskrand
