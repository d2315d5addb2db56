// The plain core's answers for the PTX test (ptx_kernel_test.py), which runs
// the CUDA library's embedded PTX under ptxsim and compares bit for bit.
// Binary data on stdin and stdout:
//   ptx_reference hashes N SEED          N test hashes (kernel_cases.h)
//   ptx_reference matrices ULVAR [HASH ROW K DRAW]
//                                        hashes in, their matrices out
//                                        (900 doubles each), hash HASH with
//                                        draw K of row ROW forced to DRAW;
//                                        the crafted generator word (word
//                                        334 - K) that forces it on stderr
//   ptx_reference edge                   the factorisation's edge matrices
//   ptx_reference lu                     matrices in; their pivots (30
//                                        doubles each), then signs (int32)
//   ptx_reference search ULVAR EXTRA START COUNT
//                                        a search job (trov_search_job) for
//                                        the self-test header, its time stamp
//                                        256^EXTRA when EXTRA > 0 (which moves
//                                        the digits), with a limit about a
//                                        quarter of the range passes; then the
//                                        five-function path's candidates:
//                                        their number (uint32) and records
//                                        (trov_candidate) by nonce; the job's
//                                        digits_at, digits and blocks on
//                                        stderr
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "brask/gpu/search.h"
#include "brask/qd/header_json.h"
#include "brask/qd/matrix.h"
#include "brask/qd/nonce_hasher.h"
#include "brask/qd/selftest.h"
#include "kernel/search_filter.h"
#include "tests/kernel_cases.h"
#include "trovdet.h"

namespace {

std::vector<char> ReadAll() {
  return std::vector<char>(std::istreambuf_iterator<char>(std::cin), {});
}

void WriteAll(const void* p, size_t n) { std::fwrite(p, 1, n, stdout); }

int usage() {
  std::fprintf(stderr,
               "usage: ptx_reference hashes N SEED | matrices ULVAR [HASH ROW K DRAW] | edge | lu "
               "| search ULVAR EXTRA START COUNT\n");
  return 2;
}

// The search mode: hashes by the program's hasher, pivots by the plain
// core, the filter on the host.
int search(bool ulvar, int extra, uint64_t start, size_t count) {
  common::Result<qd::Header> parsed = qd::ParseHeader(qd::selfTestHeader);
  if (!parsed.ok()) return 1;
  qd::Header tmpl = *parsed;
  if (extra > 0)
    tmpl.CreateTimestamp = std::make_shared<const common::BigInt>(
        boost::multiprecision::pow(common::BigInt(256), static_cast<unsigned>(extra)));
  const qd::NonceHasher hasher(tmpl);
  std::vector<common::Hash> hashes(count);
  hasher.HashRange(start, count, hashes.data());
  std::vector<double> pivots(qd::MatrixDim * count), products;
  std::vector<int32_t> signs(count);
  for (size_t i = 0; i < count; i++) {
    std::vector<double> m(qd::MatrixSize);
    signs[i] = qd::HashPivots(hashes[i].data.data(), ulvar, m.data(), &pivots[qd::MatrixDim * i]);
    double p = 1;
    for (int j = 0; j < qd::MatrixDim; j++) p *= std::fabs(pivots[qd::MatrixDim * i + j]);
    if (signs[i] > 0) products.push_back(p);
  }
  std::sort(products.begin(), products.end());
  const double limit = products.empty() ? 0 : products[products.size() / 2];
  const int digits = gpu::DecimalDigits(start);
  const trov_search_job job = gpu::SearchTemplate(hasher, ulvar ? 9262262 : 1, limit).job(digits);
  std::vector<trov_candidate> cands;
  for (size_t i = 0; i < count; i++) {
    if (!TrovMayMeet(&pivots[qd::MatrixDim * i], signs[i], limit)) continue;
    trov_candidate c{};
    c.index = i;
    c.sign = signs[i];
    std::memcpy(c.pivots, &pivots[qd::MatrixDim * i], sizeof c.pivots);
    cands.push_back(c);
  }
  const uint32_t n = static_cast<uint32_t>(cands.size());
  WriteAll(&job, sizeof job);
  WriteAll(&n, sizeof n);
  WriteAll(cands.data(), sizeof(trov_candidate) * cands.size());
  std::fprintf(stderr, "%d %d %d\n", job.digits_at, job.digits, job.blocks);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string mode = argv[1];
  if (mode == "hashes" && argc == 4) {
    const std::vector<uint8_t> h =
        trovdet::TestHashes(std::atoi(argv[2]), std::strtoull(argv[3], nullptr, 10));
    WriteAll(h.data(), h.size());
  } else if (mode == "matrices" && (argc == 3 || argc == 7)) {
    const bool ulvar = std::atoi(argv[2]) != 0;
    const std::vector<char> in = ReadAll();
    const int forcedHash = argc == 7 ? std::atoi(argv[3]) : -1;
    std::vector<double> m(qd::MatrixSize);
    for (size_t i = 0; i < in.size() / qd::HashLen; i++) {
      const auto* hash = reinterpret_cast<const uint8_t*>(&in[qd::HashLen * i]);
      if (static_cast<int>(i) == forcedHash) {
        const uint64_t crafted =
            trovdet::ForcedMatrix(hash, ulvar, std::atoi(argv[4]), std::atoi(argv[5]),
                                  std::strtoull(argv[6], nullptr, 10), m.data());
        std::fprintf(stderr, "%llu\n", static_cast<unsigned long long>(crafted));
      } else {
        qd::BuildMatrix(hash, ulvar, m.data());
      }
      WriteAll(m.data(), sizeof(double) * m.size());
    }
  } else if (mode == "edge" && argc == 2) {
    for (const std::vector<double>& m : trovdet::EdgeMatrices())
      WriteAll(m.data(), sizeof(double) * m.size());
  } else if (mode == "lu" && argc == 2) {
    const std::vector<char> in = ReadAll();
    const size_t count = in.size() / (sizeof(double) * qd::MatrixSize);
    std::vector<double> a(qd::MatrixSize), pivots(qd::MatrixDim * count);
    std::vector<int32_t> signs(count);
    for (size_t i = 0; i < count; i++) {
      std::memcpy(a.data(), &in[sizeof(double) * qd::MatrixSize * i], sizeof(double) * a.size());
      signs[i] = qd::luFactor(a.data(), &pivots[qd::MatrixDim * i]);
    }
    WriteAll(pivots.data(), sizeof(double) * pivots.size());
    WriteAll(signs.data(), sizeof(int32_t) * signs.size());
  } else if (mode == "search" && argc == 6) {
    if (search(std::atoi(argv[2]) != 0, std::atoi(argv[3]), std::strtoull(argv[4], nullptr, 10),
               std::strtoull(argv[5], nullptr, 10)) != 0)
      return 1;
  } else {
    return usage();
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
