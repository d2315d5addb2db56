// The full generator for one matrix row, used when the sparse path cannot
// stand in for it: a draw was rejected (its bounded draw asked for one more
// word than the 120 the sparse path forms), or a test injected a state.
#pragma once

#include <cstdint>

namespace trovdet::fast {

// A crafted generator word for one row: vec[word] = value right after seeding.
struct Tamper {
  int word;
  int64_t value;
};

// Test hook: given the hash, the row and the row's raw seed, fills *out and
// returns true to alter that row's generator. The word must be one of the
// feed words 274..333 the sparse path forms.
using TamperHook = bool (*)(const uint8_t* hash, int row, int64_t seed, Tamper* out);

// Installs the hook (nullptr to remove). For tests only; not thread-safe
// against running batches.
void SetTamperHook(TamperHook hook);

// The installed hook, or nullptr.
TamperHook CurrentTamperHook();

// Seeds a full generator with `seed` in the era `ulvar`, applies `tamper`
// when given, and draws the row as the proof of work does: writes element j
// to elems[j * stride] and returns the row's last large draw (the next
// row's chaining value).
int64_t FullRow(int64_t seed, bool ulvar, const Tamper* tamper, double* elems, int stride);

// Rows redone by FullRow since the process started (for tests).
int64_t FallbackRows();

// Counts one redone row.
void NoteFallback();

}  // namespace trovdet::fast
