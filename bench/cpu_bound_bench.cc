// The CPU backend against its two yardsticks, measured in one run:
//   SeedChain     the bare seeding chain of the fast kernel: 48 chains per
//                 core (8 on the portable path), no words, no draws;
//   Reference     the straightforward implementation (reference_pow.h): a
//                 full 607-word generator per row, the seeding step with its
//                 quotient and remainder by 6, the plain luFactor;
//   PlainCore     the production core qd::HashPivots, for comparison (its
//                 seeding step needs one multiply fewer);
//   FactorBatch   trov_factor_batch of the built CPU library, batches of
//                 8192 second-era hashes, over all hardware threads.
// After the runs it prints the batch rate as a fraction of the chain bound
// (55,530 seeding steps per hash) and as a multiple of the reference, all
// on as many threads as the machine has, per wall second and per CPU-second
// of the process (which holds when other work shares the machine).
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "brask/qd/matrix.h"
#include "cpu/fast/kernel.h"
#include "factor_batch.h"
#include "reference_pow.h"

namespace {

constexpr double kStepsPerHash = 30.0 * 1851.0;  // 30 rows of 30 + 3 * 607 steps
constexpr int64_t kChainSteps = 1851 * 30;       // one matrix's worth per call

// CPU time of the whole process, all threads, in seconds.
double processCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Sets the two rates of a run: hashes per wall second and per CPU-second
// of the process (summed over the benchmark's threads).
void setRates(benchmark::State& state, double hashes, double cpuStart) {
  state.counters["hashes/s"] = benchmark::Counter(hashes, benchmark::Counter::kIsRate);
  state.counters["hashes/cpu-s"] = benchmark::Counter(hashes / (processCpuSeconds() - cpuStart));
}

int threads() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

std::vector<uint8_t> randomHashes(int64_t n, uint64_t seed) {
  std::vector<uint8_t> h(32 * n);
  std::mt19937_64 rng(seed);
  for (auto& b : h) b = static_cast<uint8_t>(rng());
  return h;
}

void BM_SeedChain(benchmark::State& state) {
  const bool ulvar = state.range(0) != 0;
  const trovdet::fast::Path path = trovdet::fast::SelectedPath();
  const int lanes = trovdet::fast::ChainLanes(path);
  uint64_t sink = 0;
  const double cpu = processCpuSeconds();
  for (auto _ : state) sink ^= trovdet::fast::ChainOnly(path, ulvar, kChainSteps);
  benchmark::DoNotOptimize(sink);
  const double steps = static_cast<double>(state.iterations()) * kChainSteps * lanes;
  state.counters["steps/s"] = benchmark::Counter(steps, benchmark::Counter::kIsRate);
  state.counters["ns/step"] =
      benchmark::Counter(steps, benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                         benchmark::Counter::kIs1000);
  setRates(state, steps / kStepsPerHash, cpu);
  state.SetLabel(trovdet::fast::PathName(path));
}

// One hash at a time through `pivots` (reference::HashPivots or
// qd::HashPivots).
template <int32_t (*pivots)(const uint8_t*, bool, double*, double*)>
void BM_OneByOne(benchmark::State& state) {
  const bool ulvar = state.range(0) != 0;
  const std::vector<uint8_t> hashes = randomHashes(64, 17 + state.thread_index());
  double m[qd::MatrixSize], diag[qd::MatrixDim];
  int64_t i = 0;
  const double cpu = processCpuSeconds();
  for (auto _ : state) {
    benchmark::DoNotOptimize(pivots(&hashes[32 * (i++ % 64)], ulvar, m, diag));
    benchmark::ClobberMemory();
  }
  setRates(state, static_cast<double>(state.iterations()), cpu);
}

void BM_FactorBatch(benchmark::State& state) {
  const double cpu = processCpuSeconds();
  const int64_t done = runFactorBatches(state);
  setRates(state, static_cast<double>(done), cpu);
}

// Keeps the rates of every run (the median when repeated) by name.
class Collector : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, so that the output can be read by a script.
  Collector() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  std::map<std::string, double> rates;  // by run name and counter
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.error_occurred || !(r.run_type == Run::RT_Iteration || median)) continue;
      for (const char* c : {"hashes/s", "hashes/cpu-s"}) {
        const auto it = r.counters.find(c);
        if (it != r.counters.end()) rates[r.run_name.str() + " " + c] = it->second;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int t = threads();
  // All on every hardware thread (the two may share one core's ports).
  for (int era : {0, 1})
    benchmark::RegisterBenchmark("SeedChain", BM_SeedChain)->Arg(era)->Threads(t)->UseRealTime();
  benchmark::RegisterBenchmark("Reference", BM_OneByOne<reference::HashPivots>)
      ->Arg(1)
      ->Threads(t)
      ->UseRealTime();
  benchmark::RegisterBenchmark("PlainCore", BM_OneByOne<qd::HashPivots>)
      ->Arg(1)
      ->Threads(t)
      ->UseRealTime();
  benchmark::RegisterBenchmark("FactorBatch", BM_FactorBatch)
      ->Arg(8192)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);

  const auto rate = [&](const std::string& name) {
    const auto it = collector.rates.find(name);
    return it == collector.rates.end() ? 0.0 : it->second;
  };
  const std::string threads = "/real_time/threads:" + std::to_string(t);
  // Wall time is the figure on an idle machine; CPU time of the process
  // holds when other work shares the cores.
  // Each line names what was run (a --benchmark_filter may leave some out).
  for (const char* counter : {"hashes/s", "hashes/cpu-s"}) {
    const double bound = rate("SeedChain/1" + threads + " " + counter);
    const double batch = rate(std::string("FactorBatch/8192/real_time ") + counter);
    std::string line = "second era, " + std::to_string(t) + " threads, " + counter + ":";
    char part[160];
    if (bound > 0) {
      std::snprintf(part, sizeof part, " seeding-chain bound %.0f;", bound);
      line += part;
    }
    if (batch > 0) {
      std::snprintf(part, sizeof part, " trov_factor_batch %.0f", batch);
      line += part;
      if (bound > 0) {
        std::snprintf(part, sizeof part, " (%.3f of the bound)", batch / bound);
        line += part;
      }
      line += ";";
    }
    for (const char* base : {"Reference", "PlainCore"}) {
      const double r = rate(base + std::string("/1") + threads + " " + counter);
      if (r <= 0) continue;
      std::snprintf(part, sizeof part, " %s %.0f", base, r);
      line += part;
      if (batch > 0) {
        std::snprintf(part, sizeof part, " (batch %.1f times it)", batch / r);
        line += part;
      }
      line += ";";
    }
    if (line.back() == ';') std::printf("%s\n", line.c_str());
  }
  return 0;
}
