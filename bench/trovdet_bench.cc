// trov_factor_batch of the CPU device library, loaded the way the program
// loads it: batches of 8192 random hashes in the second era.
#include <benchmark/benchmark.h>

#include "factor_batch.h"

namespace {

void BM_FactorBatch(benchmark::State& state) {
  const int64_t done = runFactorBatches(state);
  state.SetItemsProcessed(done);
  state.counters["hashes/s"] =
      benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FactorBatch)->Arg(8192)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
