// The eight-lane factorisation against luFactor on matrices that take every
// branch: zero pivots, ties, the safe-minimum bound, infinite and NaN
// entries, and random ones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "brask/qd/lu_factor.h"
#include "cpu/fast/fast_testutil.h"
#include "cpu/fast/kernel.h"

namespace trovdet::fast {
namespace {

constexpr int n = qd::MatrixDim;
constexpr int kSize = qd::MatrixSize;

using Matrix = std::vector<double>;

Matrix identity() {
  Matrix a(kSize, 0.0);
  for (int i = 0; i < n; i++) a[i * n + i] = 1.0;
  return a;
}

Matrix randomMatrix(std::mt19937_64& rng, bool small) {
  Matrix a(kSize);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (double& x : a)
    x = small ? static_cast<double>(rng() % 3)
              : std::ldexp(u(rng), static_cast<int>(rng() % 40) - 20);
  return a;
}

std::vector<Matrix> specialMatrices() {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::mt19937_64 rng(30);
  std::vector<Matrix> ms;
  auto add = [&](auto edit) {
    Matrix a = randomMatrix(rng, true);
    edit(a);
    ms.push_back(a);
  };
  add([](Matrix& a) {  // a column of zeros: a zero pivot at step 3
    for (int i = 0; i < n; i++) a[i * n + 3] = 0.0;
  });
  add([](Matrix& a) {  // -0 pivot in the first column
    for (int i = 0; i < n; i++) a[i * n] = 0.0;
    a[0] = -0.0;
  });
  add([](Matrix& a) {  // equal magnitudes below the diagonal: the upper row wins
    for (int i = 0; i < n; i++) a[i * n] = 1.0;
    a[2 * n] = 2.0;
    a[5 * n] = -2.0;
  });
  add([](Matrix& a) {  // the current row already holds the largest magnitude
    a[0] = -2.0;
    a[4 * n] = 2.0;
  });
  auto scaled = [&](double pivot) {
    Matrix a = identity();
    a[0] = pivot;
    for (int i = 1; i < n; i++) a[i * n] = pivot * (i % 3 == 0 ? 0.5 : -0.25);
    for (int i = 1; i < n; i++) a[i * n + 1] = 3.0 + i;
    ms.push_back(a);
  };
  scaled(0x1p-1022);                            // exactly the safe minimum: reciprocal
  scaled(0x1p-1023);                            // subnormal: division
  scaled(-0x1.8p-1030);                         // subnormal, negative
  scaled(std::ldexp(1.0, 1023));                // reciprocal rounds to a subnormal
  add([&](Matrix& a) { a[0] = inf; });          // r = 0: the column becomes +0
  add([&](Matrix& a) { a[3 * n] = -inf; });     // an infinite pivot from below
  add([&](Matrix& a) { a[0] = nan; });          // NaN on the diagonal: divided by
  add([&](Matrix& a) { a[4 * n] = nan; });      // NaN below: never chosen
  add([&](Matrix& a) { a[7 * n + 7] = nan; });  // NaN appears mid-way
  add([&](Matrix& a) {
    a[2 * n + 5] = inf;
    a[9 * n + 5] = -inf;
  });  // inf - inf later
  for (int i = 0; i < 30; i++) ms.push_back(randomMatrix(rng, i % 2 == 0));
  Matrix z(kSize, 0.0);
  ms.push_back(z);
  return ms;
}

TEST(LuLanes, SameBitsAsLuFactorOnEveryBranch) {
  const std::vector<Matrix> ms = specialMatrices();
  const int count = static_cast<int>(ms.size());
  std::vector<double> in;
  for (const Matrix& m : ms) in.insert(in.end(), m.begin(), m.end());
  for (Path path : usablePaths()) {
    // Each matrix in every lane position, among different neighbours.
    for (int shift = 0; shift < 8; shift++) {
      std::vector<double> shifted(in.begin() + kSize * shift, in.end());
      shifted.insert(shifted.end(), in.begin(), in.begin() + kSize * shift);
      std::vector<double> diags(n * count);
      std::vector<int32_t> signs(count);
      luSpan(path, shifted.data(), count, diags.data(), signs.data());
      for (int m = 0; m < count; m++) {
        Matrix a(shifted.begin() + kSize * m, shifted.begin() + kSize * (m + 1));
        double want[n];
        const int32_t sign = qd::luFactor(a.data(), want);
        EXPECT_EQ(signs[m], sign) << pathName(path) << " matrix " << (m + shift) % count;
        for (int j = 0; j < n; j++)
          ASSERT_EQ(bits(diags[n * m + j]), bits(want[j]))
              << pathName(path) << " matrix " << (m + shift) % count << " pivot " << j;
      }
    }
  }
}

}  // namespace
}  // namespace trovdet::fast
