#include "brask/cmd/kortan-gpu/check_bound.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "brask/gpu/binding.h"
#include "common/hash.h"
#include "common/platform/memory.h"

namespace kortan {

std::int64_t MaxCheckNonces() {
  constexpr std::uint64_t bytesPerNonce = sizeof(common::Hash) +
                                          gpu::pivotsPerMatrix * sizeof(double) +
                                          sizeof(std::int32_t) + sizeof(double);
  const std::uint64_t memory = platform::PhysicalMemoryBytes();
  // A system that does not say still cannot hold more than its address space.
  const std::uint64_t bytes = memory != 0 ? memory : std::numeric_limits<std::size_t>::max();
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(bytes / bytesPerNonce, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace kortan
