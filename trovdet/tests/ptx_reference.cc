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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "brask/qd/matrix.h"
#include "tests/kernel_cases.h"

namespace {

std::vector<char> readAll() {
  return std::vector<char>(std::istreambuf_iterator<char>(std::cin), {});
}

void writeAll(const void* p, size_t n) { std::fwrite(p, 1, n, stdout); }

int usage() {
  std::fprintf(
      stderr,
      "usage: ptx_reference hashes N SEED | matrices ULVAR [HASH ROW K DRAW] | edge | lu\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string mode = argv[1];
  if (mode == "hashes" && argc == 4) {
    const std::vector<uint8_t> h =
        trovdet::testHashes(std::atoi(argv[2]), std::strtoull(argv[3], nullptr, 10));
    writeAll(h.data(), h.size());
  } else if (mode == "matrices" && (argc == 3 || argc == 7)) {
    const bool ulvar = std::atoi(argv[2]) != 0;
    const std::vector<char> in = readAll();
    const int forcedHash = argc == 7 ? std::atoi(argv[3]) : -1;
    std::vector<double> m(qd::MatrixSize);
    for (size_t i = 0; i < in.size() / qd::HashLen; i++) {
      const auto* hash = reinterpret_cast<const uint8_t*>(&in[qd::HashLen * i]);
      if (static_cast<int>(i) == forcedHash) {
        const uint64_t crafted =
            trovdet::forcedMatrix(hash, ulvar, std::atoi(argv[4]), std::atoi(argv[5]),
                                  std::strtoull(argv[6], nullptr, 10), m.data());
        std::fprintf(stderr, "%llu\n", static_cast<unsigned long long>(crafted));
      } else {
        qd::buildMatrix(hash, ulvar, m.data());
      }
      writeAll(m.data(), sizeof(double) * m.size());
    }
  } else if (mode == "edge" && argc == 2) {
    for (const std::vector<double>& m : trovdet::edgeMatrices())
      writeAll(m.data(), sizeof(double) * m.size());
  } else if (mode == "lu" && argc == 2) {
    const std::vector<char> in = readAll();
    const size_t count = in.size() / (sizeof(double) * qd::MatrixSize);
    std::vector<double> a(qd::MatrixSize), pivots(qd::MatrixDim * count);
    std::vector<int32_t> signs(count);
    for (size_t i = 0; i < count; i++) {
      std::memcpy(a.data(), &in[sizeof(double) * qd::MatrixSize * i], sizeof(double) * a.size());
      signs[i] = qd::luFactor(a.data(), &pivots[qd::MatrixDim * i]);
    }
    writeAll(pivots.data(), sizeof(double) * pivots.size());
    writeAll(signs.data(), sizeof(int32_t) * signs.size());
  } else {
    return usage();
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
