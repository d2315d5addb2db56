#include "factor_batch.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "trovdet.h"

namespace {

using FactorFn = decltype(&trov_factor_batch);

FactorFn loadFactor() {
  void* dll = dlopen(TROVDET_CPU_LIB, RTLD_NOW | RTLD_LOCAL);
  if (dll == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    std::exit(1);
  }
  return reinterpret_cast<FactorFn>(dlsym(dll, "trov_factor_batch"));
}

}  // namespace

int64_t runFactorBatches(benchmark::State& state) {
  static const FactorFn factor = loadFactor();
  const int64_t n = state.range(0);
  std::vector<uint8_t> hashes(32 * n);
  std::mt19937_64 rng(1);
  for (auto& b : hashes) b = static_cast<uint8_t>(rng());
  std::vector<double> diags(30 * n);
  std::vector<int32_t> signs(n);
  int64_t done = 0;
  for (auto _ : state) {
    if (factor(reinterpret_cast<uintptr_t>(hashes.data()), n, 1,
               reinterpret_cast<uintptr_t>(diags.data()),
               reinterpret_cast<uintptr_t>(signs.data())) != 0) {
      state.SkipWithError("trov_factor_batch failed");
      break;
    }
    hashes[0]++;
    done += n;
  }
  return done;
}
