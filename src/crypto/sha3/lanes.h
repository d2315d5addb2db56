// Byte strings as the sponge sees them: little-endian 64-bit lanes.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace sha3 {

// The lane stored in the 8 bytes at p.
inline uint64_t LoadLane(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// Stores lane v in the 8 bytes at p.
inline void StoreLane(uint8_t* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

}  // namespace sha3
