// The mining loop's host work per nonce, piece by piece: the eight-state
// permutation on each path, header hashing with the shared prefix against
// HashWithNonce, and the early target test against the exact finishing.
// Run with KORTAN_FORCE_PORTABLE=1 for the portable hashing path.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "brask/gpu/finish.h"
#include "brask/gpu/finish_bound.h"
#include "brask/qd/header_json.h"
#include "brask/qd/matrix.h"
#include "brask/qd/nonce_hasher.h"
#include "brask/qd/selftest.h"
#include "crypto/sha3/forced_portable_testutil.h"
#include "crypto/sha3/keccakf_x8.h"

namespace {

void BM_KeccakF1600x8(benchmark::State& state) {
  const auto path = static_cast<sha3::KeccakPath>(state.range(0));
  if (path == sha3::KeccakPath::Avx512 && !sha3::KeccakAvx512Usable()) {
    state.SkipWithError("no AVX-512");
    return;
  }
  sha3::StatesX8 s{};
  for (auto _ : state) {
    sha3::KeccakF1600x8On(path, s);
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations() * sha3::keccakWays);
}
BENCHMARK(BM_KeccakF1600x8)
    ->ArgName("avx512")
    ->Arg(static_cast<int>(sha3::KeccakPath::Portable))
    ->Arg(static_cast<int>(sha3::KeccakPath::Avx512));

// Hashes of 4096 consecutive 19-digit nonces of the self-test header.
void BM_NonceHasher(benchmark::State& state) {
  const qd::Header tmpl = qd::ParseHeader(qd::selfTestHeader).value();
  const qd::NonceHasher hs(tmpl);
  std::vector<common::Hash> out(4096);
  uint64_t first = 2668359832208710252u;
  for (auto _ : state) {
    hs.HashRange(first, out.size(), out.data());
    first += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(out.size()));
  state.SetLabel(sha3::KeccakPathName(sha3::SelectedKeccakPath()));
}
BENCHMARK(BM_NonceHasher);

// Pivots of real matrices, 1024 results.
struct Pivots {
  std::vector<double> pivots;
  std::vector<int32_t> signs;
};

const Pivots& realPivots() {
  static const Pivots p = [] {
    Pivots p;
    const size_t n = 1024;
    p.pivots.resize(30 * n);
    p.signs.resize(n);
    std::mt19937_64 rng(3);
    double m[qd::MatrixSize];
    for (size_t i = 0; i < n; i++) {
      uint8_t hash[qd::HashLen];
      for (uint8_t& b : hash) b = static_cast<uint8_t>(rng());
      p.signs[i] = qd::HashPivots(hash, true, m, &p.pivots[30 * i]);
    }
    return p;
  }();
  return p;
}

// The early test against a far target (the usual case: every result decided).
void BM_CertainlyBelow(benchmark::State& state) {
  const Pivots& p = realPivots();
  common::BigInt target;
  target = boost::multiprecision::pow(common::BigInt(10), 20);
  const gpu::TargetBound bound = gpu::BoundFor(target);
  size_t below = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < p.signs.size(); i++)
      below += gpu::CertainlyBelow(&p.pivots[30 * i], p.signs[i], bound);
  }
  benchmark::DoNotOptimize(below);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(p.signs.size()));
}
BENCHMARK(BM_CertainlyBelow);

// The exact finishing it saves.
void BM_DetFrom(benchmark::State& state) {
  const Pivots& p = realPivots();
  double sum = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < p.signs.size(); i++) sum += gpu::detFrom(&p.pivots[30 * i], p.signs[i]);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(p.signs.size()));
}
BENCHMARK(BM_DetFrom);

}  // namespace

BENCHMARK_MAIN();
