#include "crypto/sha3/keccakf_x8.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "crypto/sha3/forced_portable_testutil.h"
#include "crypto/sha3/keccak.h"

namespace sha3 {
namespace {

std::vector<KeccakPath> UsablePaths() {
  std::vector<KeccakPath> paths = {KeccakPath::Portable};
  if (KeccakAvx512Usable()) paths.push_back(KeccakPath::Avx512);
  return paths;
}

// Every path permutes each of the eight states exactly as the scalar
// permutation does, also when applied twice in a row (as for a second block).
TEST(KeccakF1600x8Test, EachStateMatchesTheScalarPermutation) {
  std::mt19937_64 rng(7);
  for (KeccakPath path : UsablePaths()) {
    SCOPED_TRACE(KeccakPathName(path));
    for (int trial = 0; trial < 20; ++trial) {
      StatesX8 s;
      uint64_t want[keccakWays][25];
      for (int k = 0; k < keccakWays; ++k) {
        for (int i = 0; i < 25; ++i) {
          // One trial starts from all-zero states, the others from random ones.
          want[k][i] = trial == 0 ? 0 : rng();
          s.lanes[i][k] = want[k][i];
        }
      }
      for (int rep = 0; rep < 2; ++rep) {
        KeccakF1600x8On(path, s);
        for (int k = 0; k < keccakWays; ++k) KeccakF1600(want[k]);
        for (int k = 0; k < keccakWays; ++k)
          for (int i = 0; i < 25; ++i) ASSERT_EQ(s.lanes[i][k], want[k][i]) << k << " " << i;
      }
    }
  }
}

TEST(KeccakF1600x8Test, PathSelection) {
  EXPECT_EQ(SelectedKeccakPath(), !portableForcedByEnvironment && KeccakAvx512Usable()
                                      ? KeccakPath::Avx512
                                      : KeccakPath::Portable);
}

}  // namespace
}  // namespace sha3
