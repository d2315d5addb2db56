// The CPU proof of work: one determinant from a hash (30 seedings, 1,800
// draws, one factorisation and the finishing), and one header hash with a
// nonce (RLP and Keccak-256).
#include <benchmark/benchmark.h>

#include "brask/qd/header_json.h"
#include "brask/qd/pow.h"
#include "brask/qd/selftest.h"

namespace {

void BM_Det(benchmark::State& state) {
  const uint64_t height = state.range(0) ? qd::UlvarForkHeight : qd::UlvarForkHeight - 1;
  common::Hash h = common::HexToHash(qd::selfTestHash).value();
  for (auto _ : state) {
    benchmark::DoNotOptimize(qd::Det(h, height));
    h.data[31]++;  // a new matrix each time
  }
}
BENCHMARK(BM_Det)->ArgName("ulvar")->Arg(0)->Arg(1);

void BM_HashWithNonce(benchmark::State& state) {
  const qd::Header tmpl = qd::ParseHeader(qd::selfTestHeader).value();
  uint64_t nonce = 2668359832208710252u;
  for (auto _ : state) {
    qd::Header h = tmpl;  // the mining loop hashes a private copy per nonce
    benchmark::DoNotOptimize(h.HashWithNonce(nonce++));
  }
}
BENCHMARK(BM_HashWithNonce);

}  // namespace

BENCHMARK_MAIN();
