// The bound a device search filters with: the host turns the share and block
// targets into one double limit, and the device keeps a hash as a candidate
// unless its pivots certainly give a determinant below both targets
// (TrovMayMeet in trovdet/kernel/search_filter.h). The reasoning is that
// of the host-side early bound (finish_bound.cc), whose limit this is.
#pragma once

#include "common/bigint.h"

namespace gpu {

// The limit for TrovMayMeet: a hash whose determinant meets the lower of
// the two targets is always kept. 0 (keep every hash) when that target is 0
// or less.
double FilterLimit(const common::BigInt& shareTarget, const common::BigInt& blockTarget);

}  // namespace gpu
