#include "brask/gpu/search_filter.h"

#include "brask/gpu/finish_bound.h"

namespace gpu {

// A determinant that meets either target meets the lower one, and the
// limit of BoundFor is one below which a product of pivots proves the
// determinant below that target (finish_bound.cc). A block target below the
// share target is odd but harmless: only more hashes are kept.
double FilterLimit(const common::BigInt& shareTarget, const common::BigInt& blockTarget) {
  return BoundFor(shareTarget < blockTarget ? shareTarget : blockTarget).limit;
}

}  // namespace gpu
