// A benchmark-only device library that answers at once, so a run of the
// mining loop against it measures the host's own work per nonce (hashing,
// finishing, tests) and nothing of a device.
//
// Batches of up to smallBatch hashes are built and factorised for real, so
// the start-up cross-check passes; every larger batch gets, for any hash,
// the pivots and swap sign of one fixed real matrix (the self-test block's),
// whose determinant the finishing turns into the CPU determinant's bits.
// The search (unless built with TROVDET_NO_SEARCH) likewise searches up to
// smallBatch nonces for real and answers larger calls at once with one
// candidate per 10,000 nonces (those divisible by 10,000), the fixed
// matrix's factors each: a share difficulty's worth of candidates for the
// host to examine. Never installed.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "brask/qd/matrix.h"
#include "trovdet.h"

// The device search's own hashing and filter, compiled for the host.
#include "kernel/search_host.h"

namespace {

// Batches up to this size are computed for real.
constexpr int64_t smallBatch = 64;

// The self-test block's header hash.
constexpr uint8_t fixedHash[qd::HashLen] = {
    0x8a, 0xbd, 0xe5, 0x57, 0x78, 0x5f, 0x05, 0x07, 0x2a, 0x47, 0xad, 0x7a, 0xa6, 0x46, 0x6a, 0xf0,
    0xec, 0x4e, 0x6c, 0xd7, 0x99, 0x64, 0xd9, 0xf8, 0x60, 0x9d, 0x2f, 0x9c, 0x5e, 0xae, 0x0d, 0x02};

// The fixed matrix's factors in one era.
struct Stored {
  double pivots[qd::MatrixDim];
  int32_t sign;
};

Stored factorsOf(bool ulvar) {
  Stored s;
  double m[qd::MatrixSize];
  s.sign = qd::HashPivots(fixedHash, ulvar, m, s.pivots);
  return s;
}

const Stored stored[2] = {factorsOf(false), factorsOf(true)};

}  // namespace

extern "C" {

int64_t trov_device_count(void) { return 1; }

int64_t trov_set_device(int64_t) { return 0; }

int64_t trov_device_name(int64_t, uintptr_t buf, int64_t len) {
  static const char name[] = "trovinstant";
  if (len <= 0) return 0;
  const size_t n = std::min(sizeof name, static_cast<size_t>(len));
  std::memcpy(reinterpret_cast<char*>(buf), name, n);
  reinterpret_cast<char*>(buf)[n - 1] = 0;
  return 0;
}

int64_t trov_last_error(void) { return 0; }

int64_t trov_factor_batch(uintptr_t hashes, int64_t count, int64_t ulvar, uintptr_t diags,
                          uintptr_t signs) {
  const auto* h = reinterpret_cast<const uint8_t*>(hashes);
  auto* d = reinterpret_cast<double*>(diags);
  auto* s = reinterpret_cast<int32_t*>(signs);
  if (count <= smallBatch) {
    double m[qd::MatrixSize];
    for (int64_t i = 0; i < count; i++)
      s[i] = qd::HashPivots(h + qd::HashLen * i, ulvar != 0, m, d + qd::MatrixDim * i);
    return 0;
  }
  // Written by every core at once, as a device's own copy engine would, so
  // that the copy costs the host as little wall time as it can.
  const Stored& f = stored[ulvar != 0];
  const int64_t parts = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> helpers;
  auto fill = [&](int64_t part) {
    for (int64_t i = count * part / parts; i < count * (part + 1) / parts; i++) {
      std::memcpy(d + qd::MatrixDim * i, f.pivots, sizeof f.pivots);
      s[i] = f.sign;
    }
  };
  for (int64_t part = 1; part < parts; part++) helpers.emplace_back(fill, part);
  fill(0);
  for (std::thread& t : helpers) t.join();
  return 0;
}

#ifndef TROVDET_NO_SEARCH
int64_t trov_search_batch(uintptr_t job, int64_t start, int64_t count, uintptr_t cands,
                          int64_t capacity) {
  const auto& j = *reinterpret_cast<const trov_search_dev_job*>(job);
  auto* out = reinterpret_cast<trov_candidate*>(cands);
  int64_t found = 0;
  auto keep = [&](int64_t i, const double* pivots, int32_t sign) {
    if (found < capacity) {
      out[found].index = static_cast<uint64_t>(i);
      out[found].sign = sign;
      out[found].reserved = 0;
      std::memcpy(out[found].pivots, pivots, sizeof out[found].pivots);
    }
    found++;
  };
  if (count <= smallBatch) {
    double m[qd::MatrixSize], pivots[qd::MatrixDim];
    for (int64_t i = 0; i < count; i++) {
      uint64_t lanes[4];
      TrovSearchHash(&j, static_cast<uint64_t>(start) + i, lanes);
      uint8_t hash[qd::HashLen];
      for (int b = 0; b < 32; b++) hash[b] = static_cast<uint8_t>(lanes[b / 8] >> (8 * (b % 8)));
      const int32_t sign = qd::HashPivots(hash, j.ulvar != 0, m, pivots);
      if (TrovMayMeet(pivots, sign, j.limit)) keep(i, pivots, sign);
    }
    return found;
  }
  const Stored& f = stored[j.ulvar != 0];
  const uint64_t first = static_cast<uint64_t>(start);
  for (uint64_t i = (10000 - first % 10000) % 10000; i < static_cast<uint64_t>(count); i += 10000)
    keep(static_cast<int64_t>(i), f.pivots, f.sign);
  return found;
}
#endif

}  // extern "C"
