// The straightforward proof-of-work matrix and factorisation, the baseline
// the CPU backend's speed is measured against: a full 607-word generator
// seeded afresh per row, each seeding step with its quotient and remainder
// by 6, bounded draws with their division and remainder, and the plain
// luFactor. Same bits as the production core, written for clarity only.
#pragma once

#include <cstdint>

namespace reference {

// One seeding step: hi = x / 6, lo = x % 6, A*lo - R*hi, raised by 2^48 once
// when negative.
int64_t seedrand(int64_t x);

// The lagged Fibonacci generator with its whole state.
struct Source {
  int64_t tap;
  int64_t feed;
  int64_t vec[607];

  // Seeds the generator; `ulvar` selects the second era's seeding.
  void seed(int64_t seed, bool ulvar);
  // The next word with its top bit cleared.
  int64_t int63();
  // A value in 0 to n - 1 (n >= 1), redrawing rejected values.
  int64_t int63n(int64_t n);
};

// Builds the matrix of a 32-byte hash into m (900 doubles), factorises it
// there, writes the 30 pivots to diag and returns the swap sign.
int32_t HashPivots(const uint8_t* hash, bool ulvar, double* m, double* diag);

}  // namespace reference
