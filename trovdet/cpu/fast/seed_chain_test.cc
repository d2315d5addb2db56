#include "cpu/fast/seed_chain.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "consensus/veskrand/rng_source.h"
#include "cpu/fast/kernel.h"
#include "cpu/fast/lanes_portable.h"
#include "cpu/fast/step_testutil.h"

namespace trovdet::fast {
namespace {

// Chain values where the division, the sign and the 2^48 split change
// behaviour, each with its neighbours.
std::vector<int64_t> EdgeValues() {
  const int64_t centres[] = {0,
                             6,
                             INT64_MAX,
                             INT64_MIN,
                             int64_t{1} << 48,
                             -(int64_t{1} << 48),
                             int64_t{1} << 47,
                             -(int64_t{1} << 47),
                             veskrand::zeroSeed,
                             int64_t{6} << 48};
  std::vector<int64_t> v;
  for (int64_t c : centres)
    for (int64_t d = -7; d <= 7; d++)
      v.push_back(static_cast<int64_t>(static_cast<uint64_t>(c) + d));
  std::mt19937_64 rng(48);
  for (int i = 0; i < 20000; i++) v.push_back(static_cast<int64_t>(rng()));
  return v;
}

using StepFn = void (*)(const int64_t*, const int64_t*, bool, int64_t*);

void ExpectStepsMatch(StepFn step) {
  const std::vector<int64_t> xs = EdgeValues();
  std::mt19937_64 rng(6);
  for (bool ulvar : {false, true}) {
    for (size_t i = 0; i + 8 <= xs.size(); i += 8) {
      int64_t mix[8], out[8];
      for (int l = 0; l < 8; l++) {
        // The seed a second-era chain XORs in: adjusted, so never below -1.
        mix[l] = ulvar ? veskrand::SeedValue(static_cast<int64_t>(rng() >> (l % 2))) : 0;
        if (ulvar && l == 7) mix[l] = -1;
      }
      step(&xs[i], mix, ulvar, out);
      for (int l = 0; l < 8; l++) {
        const int64_t want = veskrand::seedrand(xs[i + l]) ^ mix[l];
        ASSERT_EQ(out[l], want) << "x=" << xs[i + l] << " mix=" << mix[l] << " era " << ulvar;
      }
    }
  }
}

TEST(SeedStep, PortableLanesEqualSeedrand) { ExpectStepsMatch(StepLanes<PortableLanes>); }

TEST(SeedStep, Avx512LanesEqualSeedrand) {
  if (SelectedPath() != Path::Avx512) GTEST_SKIP() << "AVX-512 path not in use";
  ExpectStepsMatch(StepAvx512);
}

TEST(SeedStep, ConstantsOfTheRewrite) {
  // 2^48 = 6q + 4, and the complement's base is one below a multiple of 6.
  EXPECT_EQ(6 * kQ48 + 4, uint64_t{1} << 48);
  EXPECT_EQ((kCompl + 1) % 6, 0u);
  EXPECT_EQ((kAqLess1 + 1) % 0x10000, (kSeedA - kQ48) % 0x10000);
  // The exact-division multiplier: floor(n * m / 2^52) = floor(n / 6) up to 2^51.
  for (uint64_t n :
       {uint64_t{0}, uint64_t{5}, uint64_t{6}, (uint64_t{1} << 51) - 1, (uint64_t{1} << 51) - 2,
        (uint64_t{1} << 51) - 6, kCompl + 393211 + (uint64_t{1} << 17)}) {
    const unsigned __int128 p = static_cast<unsigned __int128>(n) * kDiv6;
    EXPECT_EQ(static_cast<uint64_t>(p >> 52), n / 6) << n;
  }
}

}  // namespace
}  // namespace trovdet::fast
