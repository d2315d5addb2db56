#include "tests/kernel_cases.h"

#include <cmath>
#include <limits>
#include <random>

#include "brask/qd/matrix.h"
#include "consensus/veskrand/rng_source.h"

namespace trovdet {
namespace {

constexpr int n = qd::MatrixDim;
constexpr int kSize = qd::MatrixSize;

using Matrix = std::vector<double>;

Matrix identity() {
  Matrix a(kSize, 0.0);
  for (int i = 0; i < n; i++) a[i * n + i] = 1.0;
  return a;
}

Matrix RandomMatrix(std::mt19937_64& rng, bool small) {
  Matrix a(kSize);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (double& x : a)
    x = small ? static_cast<double>(rng() % 3)
              : std::ldexp(u(rng), static_cast<int>(rng() % 40) - 20);
  return a;
}

}  // namespace

std::vector<uint8_t> TestHashes(int count, uint64_t seed) {
  std::vector<uint8_t> h(32 * count);
  std::mt19937_64 rng(seed);
  for (auto& b : h) b = static_cast<uint8_t>(rng());
  const uint64_t special[][4] = {
      {0, 0, 0, 0},
      {0x8000000000000000ull, 0, 0x8000000000000000ull, 1},
      {0xFFFFFFFFFFFFFFFFull, 0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull, 0},
      {0x8abde557785f0507ull, 0x2a47ad7aa6466af0ull, 0xec4e6cd79964d9f8ull, 0x609d2f9c5eae0d02ull},
      {0x0001000000000000ull, 0xFFFF000000000000ull, 6, 0x00000000FFFFFFFFull},
  };
  for (int i = 0; i < 5 && i < count; i++)
    for (int k = 0; k < 4; k++)
      for (int b = 0; b < 8; b++)
        h[32 * i + 8 * k + b] = static_cast<uint8_t>(special[i][k] >> (56 - 8 * b));
  return h;
}

uint64_t ForcedMatrix(const uint8_t* hash, bool ulvar, int row, int k, uint64_t draw, double* m) {
  uint64_t words[4], cur = 0, crafted = 0;
  for (int w = 0; w < 4; w++) words[w] = qd::bytesToInt64(hash + 8 * w);
  for (int i = 0; i < n; i++) {
    cur ^= words[i % 4];
    veskrand::rngSource src;
    if (ulvar) {
      src.Seed_UlvarFork(static_cast<int64_t>(cur));
    } else {
      src.Seed(static_cast<int64_t>(cur));
    }
    // Draw k reads the seeded words 334 - k and 607 - k.
    if (i == row) {
      crafted = draw - static_cast<uint64_t>(src.vec[607 - k]);
      src.vec[334 - k] = static_cast<int64_t>(crafted);
    }
    for (int j = 0; j < n; j++) {
      cur = static_cast<uint64_t>(veskrand::int63n(src, veskrand::rngMask));
      m[i * n + j] = static_cast<double>(veskrand::int63n(src, 3));
    }
  }
  return crafted;
}

std::vector<std::vector<double>> EdgeMatrices() {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::mt19937_64 rng(30);
  std::vector<Matrix> ms;
  auto add = [&](auto edit) {
    Matrix a = RandomMatrix(rng, true);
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
  for (int i = 0; i < 30; i++) ms.push_back(RandomMatrix(rng, i % 2 == 0));
  ms.push_back(Matrix(kSize, 0.0));
  return ms;
}

}  // namespace trovdet
