// A cheap and rigorous early answer to "can the determinant finished from
// these pivots meet this target?", so that a batch's results which certainly
// cannot are never finished with logarithms and an exponential. When the
// answer is not certain the caller finishes exactly with detFrom.
#pragma once

#include <cstdint>

#include "common/bigint.h"

namespace gpu {

// A target prepared for CertainlyBelow.
struct TargetBound {
  // A product of absolute pivots below this proves the determinant is below
  // the target; 0 when no product does (a target of 0 or less).
  double limit = 0;
};

// Prepares `target` for CertainlyBelow.
TargetBound BoundFor(const common::BigInt& target);

// True only when detFrom(diag, swapSign) is certainly below the target, so
// DetMeets of it against the target is false. False means "not known":
// finish exactly. swapSign is +1.0 or -1.0.
bool CertainlyBelow(const double* diag, double swapSign, const TargetBound& bound);

}  // namespace gpu
