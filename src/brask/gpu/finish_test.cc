#include "brask/gpu/finish.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace gpu {
namespace {

uint64_t bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

TEST(SumLogs, FixedAssociation) {
  double g[31];
  g[0] = 0x1p53;
  for (int i = 1; i < 30; i++) g[i] = 1.0;
  g[30] = NAN;  // past the 30th: ignored
  EXPECT_EQ(sumLogs(g), 0x1p53 + 28);
  double leftToRight = 0;
  for (int i = 0; i < 30; i++) leftToRight += g[i];
  EXPECT_EQ(leftToRight, 0x1p53);

  double negZeros[30];
  for (double& v : negZeros) v = -0.0;
  EXPECT_EQ(bits(sumLogs(negZeros)), bits(0.0));  // the leading +0 wins
}

TEST(DetFrom, SignsAndSpecialValues) {
  auto ones = [](double* d) {
    for (int i = 0; i < 30; i++) d[i] = 1.0;
  };
  double d[30];
  ones(d);
  EXPECT_EQ(detFrom(d, 1.0), 1.0);
  EXPECT_EQ(detFrom(d, -1.0), -1.0);

  d[3] = d[17] = d[29] = -1.0;  // three negative pivots flip the sign three times
  EXPECT_EQ(detFrom(d, 1.0), -1.0);
  EXPECT_EQ(detFrom(d, -1.0), 1.0);

  ones(d);
  d[8] = -0.0;  // -0 does not flip, and its log is -inf
  EXPECT_EQ(bits(detFrom(d, 1.0)), bits(0.0));
  EXPECT_EQ(bits(detFrom(d, -1.0)), bits(-0.0));
  d[9] = -2.0;
  EXPECT_EQ(bits(detFrom(d, 1.0)), bits(-0.0));

  ones(d);
  d[12] = NAN;
  EXPECT_TRUE(std::isnan(detFrom(d, 1.0)));
}

}  // namespace
}  // namespace gpu
