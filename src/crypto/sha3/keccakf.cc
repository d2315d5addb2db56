#include <bit>
#include <cstdint>

#include "crypto/sha3/keccak.h"
#include "crypto/sha3/keccakf_tables.h"

namespace sha3 {

// The step loops are unrolled so every table index becomes a constant and the
// lanes can live in registers; the round loop stays a loop.
void KeccakF1600(uint64_t a[25]) {
  uint64_t s[25];
  for (int i = 0; i < 25; ++i) s[i] = a[i];
  for (int round = 0; round < 24; ++round) {
    uint64_t c[5], d[5], b[25];
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) c[x] = s[x] ^ s[x + 5] ^ s[x + 10] ^ s[x + 15] ^ s[x + 20];
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) d[x] = c[(x + 4) % 5] ^ std::rotl(c[(x + 1) % 5], 1);
#pragma GCC unroll 25
    for (int i = 0; i < 25; ++i) b[kPi[i]] = std::rotl(s[i] ^ d[i % 5], kRho[i]);
#pragma GCC unroll 5
    for (int y = 0; y < 25; y += 5) {
#pragma GCC unroll 5
      for (int x = 0; x < 5; ++x) {
        s[y + x] = b[y + x] ^ (~b[y + (x + 1) % 5] & b[y + (x + 2) % 5]);
      }
    }
    s[0] ^= kRoundConstants[round];
  }
  for (int i = 0; i < 25; ++i) a[i] = s[i];
}

}  // namespace sha3
