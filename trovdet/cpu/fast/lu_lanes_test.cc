// The eight-lane factorisation against luFactor on matrices that take every
// branch: zero pivots, ties, the safe-minimum bound, infinite and NaN
// entries, and random ones.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "brask/qd/lu_factor.h"
#include "cpu/fast/fast_testutil.h"
#include "cpu/fast/kernel.h"
#include "cpu/fast/paths_testutil.h"
#include "tests/kernel_cases.h"

namespace trovdet::fast {
namespace {

using trovdet::EdgeMatrices;

constexpr int n = qd::MatrixDim;
constexpr int kSize = qd::MatrixSize;

using Matrix = std::vector<double>;

TEST(LuLanes, SameBitsAsLuFactorOnEveryBranch) {
  const std::vector<Matrix> ms = EdgeMatrices();
  const int count = static_cast<int>(ms.size());
  std::vector<double> in;
  for (const Matrix& m : ms) in.insert(in.end(), m.begin(), m.end());
  for (Path path : UsablePaths()) {
    // Each matrix in every lane position, among different neighbours.
    for (int shift = 0; shift < 8; shift++) {
      std::vector<double> shifted(in.begin() + kSize * shift, in.end());
      shifted.insert(shifted.end(), in.begin(), in.begin() + kSize * shift);
      std::vector<double> diags(n * count);
      std::vector<int32_t> signs(count);
      LuSpan(path, shifted.data(), count, diags.data(), signs.data(), TestWorkspace());
      for (int m = 0; m < count; m++) {
        Matrix a(shifted.begin() + kSize * m, shifted.begin() + kSize * (m + 1));
        double want[n];
        const int32_t sign = qd::luFactor(a.data(), want);
        EXPECT_EQ(signs[m], sign) << PathName(path) << " matrix " << (m + shift) % count;
        for (int j = 0; j < n; j++)
          ASSERT_EQ(bits(diags[n * m + j]), bits(want[j]))
              << PathName(path) << " matrix " << (m + shift) % count << " pivot " << j;
      }
    }
  }
}

}  // namespace
}  // namespace trovdet::fast
