// trov_factor_batch of the built CPU device library, loaded the way the
// program loads it (by path, the function by name), run on batches of
// random second-era hashes.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

// Runs one batch of state.range(0) hashes per iteration of `state`
// (stopping it with an error when a call fails) and returns the hashes done.
int64_t runFactorBatches(benchmark::State& state);
