#include "brask/gpu/search_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "brask/gpu/finish.h"
#include "brask/gpu/finish_bound.h"
#include "brask/qd/pow.h"
#include "brask/qd/selftest.h"
#include "kernel/search_filter.h"

namespace gpu {
namespace {

// The self-test block's determinant, about 2.9028e16.
double selfTestDet() {
  common::Result<common::Hash> h = common::HexToHash(qd::selfTestHash);
  EXPECT_TRUE(h.ok());
  return qd::Det(*h, 9262262);
}

// Pivots whose finished determinant is close to `target`: 29 equal powers
// of two and a last pivot that makes up the rest.
void pivotsNear(double target, double* u) {
  const int k = static_cast<int>(std::lround(std::log2(target) / 30));
  for (int j = 0; j < 29; j++) u[j] = std::ldexp(1.0, k);
  u[29] = target / std::ldexp(1.0, 29 * k);
}

// Crafted pivots just above and below each target: walking the last pivot
// over the last few thousand doubles around the target and across the
// filter's margin, no hash whose exact determinant meets the target is
// dropped; those clearly below are; and a negative pivot with a negative
// swap sign gives the same answers.
TEST(SearchFilter, KeepsEveryHashThatMeetsTheTargetJustAboveAndBelow) {
  const double det = selfTestDet();
  ASSERT_GT(det, 2.9027e16);
  const common::BigInt blockTarget = qd::MiningTarget(2854297);
  std::vector<common::BigInt> targets = {common::BigInt(1), common::BigInt(1000000), blockTarget,
                                         common::BigInt("2000000000000000000000000000000")};
  const common::BigInt atDet =
      common::FromDouble(det);  // the self-test block's determinant exactly
  targets.push_back(atDet);
  for (const common::BigInt& t : targets) {
    const double limit = FilterLimit(t, t);
    const double td = t.convert_to<double>();
    double u[30];
    pivotsNear(td, u);
    int kept = 0, dropped = 0;
    auto probe = [&](double last) {
      for (int flip = 0; flip < 2; flip++) {
        double v[30];
        std::copy(u, u + 30, v);
        v[29] = flip ? -last : last;
        const int sign = flip ? -1 : 1;
        const bool meets = qd::DetMeets(detFrom(v, sign), t);
        const bool keep = TrovMayMeet(v, sign, limit);
        ASSERT_TRUE(keep || !meets) << t.str() << " last pivot " << last;
        (keep ? kept : dropped)++;
      }
    };
    double x = u[29];
    for (int i = 0; i < 3000; i++) x = std::nextafter(x, 0.0);
    for (int i = 0; i < 6000; i++, x = std::nextafter(x, 1e300)) probe(x);
    for (double rel : {-1e-3, -1e-4, -4e-5, -3.1e-5, -3e-5, -1e-5, -1e-7, 1e-7, 1e-5, 1e-3})
      probe(u[29] * (1 + rel));
    EXPECT_GT(kept, 0) << t.str();
    // Well below the target (past the 2^-15 margin) the hash is dropped.
    double v[30];
    std::copy(u, u + 30, v);
    v[29] = u[29] * (1 - 1e-4);
    EXPECT_FALSE(TrovMayMeet(v, 1, limit)) << t.str();
    EXPECT_FALSE(TrovMayMeet(v, -1, limit)) << t.str();  // negative determinant
    v[29] = u[29];
    EXPECT_TRUE(TrovMayMeet(v, 1, limit)) << t.str();
  }
  // The self-test block: its own pivots are kept at its target and at its
  // own determinant, and dropped at a target just past it.
  common::Result<common::Hash> h = common::HexToHash(qd::selfTestHash);
  qd::Matrix m;
  qd::Det(*h, 9262262, &m);
  double pivots[30];
  for (int j = 0; j < 30; j++) pivots[j] = m[31 * j];
  int sign = detFrom(pivots, 1) == det ? 1 : -1;
  ASSERT_EQ(detFrom(pivots, sign), det);
  EXPECT_TRUE(TrovMayMeet(pivots, sign, FilterLimit(blockTarget, blockTarget)));
  EXPECT_TRUE(TrovMayMeet(pivots, sign, FilterLimit(atDet, atDet)));
  EXPECT_FALSE(TrovMayMeet(pivots, sign, FilterLimit(atDet * 10001 / 10000, atDet * 2)));
}

// Random pivots against targets on both sides of their determinant: the
// filter never drops a hash that meets the target, drops what the host's
// early bound decides far from it, and agrees with that bound wherever the
// two products cannot round apart.
TEST(SearchFilter, AgreesWithTheHostBoundOnRandomPivots) {
  std::mt19937_64 rng(12);
  std::uniform_real_distribution<double> mag(-3, 3);
  int dropped = 0;
  for (int trial = 0; trial < 3000; trial++) {
    double u[30];
    for (double& v : u) v = std::exp2(mag(rng)) * (rng() % 5 == 0 ? -1 : 1);
    const int sign = rng() % 2 ? 1 : -1;
    const double det = detFrom(u, sign);
    for (double rel : {-0.5, -1e-3, -1e-5, 0.0, 1e-5, 1e-3, 0.5}) {
      const common::BigInt t = common::FromDouble(std::fabs(det) * (1 + rel));
      const bool keep = TrovMayMeet(u, sign, FilterLimit(t, t));
      ASSERT_TRUE(keep || !qd::DetMeets(det, t)) << trial << " " << t.str();
      if (std::fabs(rel) > 1e-4) {
        EXPECT_EQ(keep, !CertainlyBelow(u, sign, BoundFor(t)));
      }
      dropped += !keep;
    }
  }
  EXPECT_GT(dropped, 0);
}

// Infinite, NaN and too large pivots, and targets of 0 or less, keep the
// hash; a zero pivot (a determinant of 0, or NaN beside a NaN or infinite
// pivot) meets no positive target and is dropped; a tiny pivot counts as
// 2^-30 at most; the lower of the two targets sets the limit.
TEST(SearchFilter, SpecialValuesAndTargets) {
  const double inf = std::numeric_limits<double>::infinity();
  for (double special : {inf, -inf, std::nan(""), 0x1p30, 0x1p31}) {
    double u[30];
    for (double& v : u) v = 1.0;
    u[3] = special;
    EXPECT_TRUE(TrovMayMeet(u, 1, 1e300)) << special;
    EXPECT_TRUE(TrovMayMeet(u, -1, 1e300)) << special;
  }
  // Near-singular matrices leave residues like 1e-16 where exact arithmetic
  // gives 0: decided by the product with 2^-30 in their place.
  for (double tiny : {5e-324, 1e-300, -1.1e-16, 0x1p-31}) {
    double u[30];
    for (double& v : u) v = 1.0;
    u[3] = tiny;
    const common::BigInt one(1);
    const int sign = tiny < 0 ? -1 : 1;
    EXPECT_FALSE(qd::DetMeets(detFrom(u, sign), one));
    EXPECT_FALSE(TrovMayMeet(u, sign, FilterLimit(one, one))) << tiny;
    for (int j = 10; j < 20; j++) u[j] = 0x1p4;  // the product with 2^-30 is 2^10
    EXPECT_TRUE(TrovMayMeet(u, sign, FilterLimit(1000, 1000))) << tiny;
    EXPECT_FALSE(TrovMayMeet(u, sign, FilterLimit(1030, 1030))) << tiny;
  }
  for (double zero : {0.0, -0.0}) {
    for (double other : {1.0, inf, std::nan("")}) {
      double u[30];
      for (double& v : u) v = 1.0;
      u[3] = zero;
      u[20] = other;
      const common::BigInt one(1);
      EXPECT_FALSE(qd::DetMeets(detFrom(u, 1), one));
      EXPECT_FALSE(TrovMayMeet(u, 1, FilterLimit(one, one))) << zero << " " << other;
      EXPECT_TRUE(TrovMayMeet(u, 1, FilterLimit(0, 0))) << zero << " " << other;
    }
  }
  double ones[30];
  for (double& v : ones) v = 1.0;
  EXPECT_EQ(FilterLimit(0, 100), 0.0);
  EXPECT_EQ(FilterLimit(-5, 100), 0.0);
  EXPECT_TRUE(TrovMayMeet(ones, -1, FilterLimit(0, 0)));
  EXPECT_EQ(FilterLimit(100, 7), BoundFor(7).limit);
  EXPECT_EQ(FilterLimit(7, 100), BoundFor(7).limit);
  EXPECT_FALSE(TrovMayMeet(ones, 1, FilterLimit(2, 100)));
  EXPECT_TRUE(TrovMayMeet(ones, 1, FilterLimit(1, 100)));
}

}  // namespace
}  // namespace gpu
