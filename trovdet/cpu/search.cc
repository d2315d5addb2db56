#include "search.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "brask/qd/matrix.h"
#include "cpu/fast/kernel.h"
#include "crypto/sha3/keccakf_x8.h"
#include "crypto/sha3/lanes.h"
#include "kernel/search_filter.h"
#include "kernel/search_nonce.h"

namespace trovdet {
namespace {

constexpr int kRateWords = TROV_SEARCH_RATE / 8;
constexpr int kMaxDigits = 20;

// One call's work, shared read-only by the workers but for the count of
// candidates found.
struct Search {
  const trov_search_job* job;
  uint64_t start;
  int64_t count;
  trov_candidate* cands;
  int64_t capacity;
  fast::Path path;
  int64_t group;  // nonces per pool item
  mutable std::atomic<int64_t> found{0};
  // The tail as lanes, and where each digit lands: block, lane and shift.
  uint64_t tail[TROV_SEARCH_MAX_BLOCKS][kRateWords];
  int digitBlock[kMaxDigits];
  int digitLane[kMaxDigits];
  int digitShift[kMaxDigits];
};

// The header hashes of the `n` nonces from `first`, 32 bytes each.
void HashNonces(const Search& s, uint64_t first, int64_t n, uint8_t* hashes) {
  const trov_search_job& job = *s.job;
  for (int64_t g = 0; g < n; g += sha3::keccakWays) {
    const int ways = static_cast<int>(std::min<int64_t>(sha3::keccakWays, n - g));
    uint8_t digits[sha3::keccakWays][kMaxDigits];
    for (int k = 0; k < ways; k++) TrovNonceText(first + g + k, job.digits, digits[k]);
    sha3::StatesX8 st;
    for (int i = 0; i < 25; i++)
      for (int k = 0; k < sha3::keccakWays; k++) st.lanes[i][k] = job.state[i];
    for (int b = 0; b < job.blocks; b++) {
      for (int i = 0; i < kRateWords; i++)
        for (int k = 0; k < sha3::keccakWays; k++) st.lanes[i][k] ^= s.tail[b][i];
      for (int d = 0; d < job.digits; d++) {
        if (s.digitBlock[d] != b) continue;
        for (int k = 0; k < ways; k++)
          st.lanes[s.digitLane[d]][k] ^= static_cast<uint64_t>(digits[k][d]) << s.digitShift[d];
      }
      sha3::KeccakF1600x8(st);
    }
    for (int k = 0; k < ways; k++)
      for (int j = 0; j < 4; j++) sha3::StoreLane(hashes + 32 * (g + k) + 8 * j, st.lanes[j][k]);
  }
}

// Pool items are groups of the fast kernel; the last one may be short.
void SearchGroups(const void* ctx, int64_t begin, int64_t end, ThreadScratch& scratch) {
  const Search& s = *static_cast<const Search*>(ctx);
  std::vector<uint8_t>& hashes = scratch.hashes;
  std::vector<double>& diags = scratch.diags;
  std::vector<int32_t>& signs = scratch.signs;
  for (int64_t item = begin; item < end; item++) {
    const int64_t first = item * s.group;
    const int64_t n = std::min(s.group, s.count - first);
    hashes.resize(static_cast<size_t>(qd::HashLen * n));
    diags.resize(static_cast<size_t>(qd::MatrixDim * n));
    signs.resize(static_cast<size_t>(n));
    HashNonces(s, s.start + static_cast<uint64_t>(first), n, hashes.data());
    fast::FactorSpan(s.path, hashes.data(), n, s.job->ulvar == 1, diags.data(), signs.data(),
                     scratch.workspace);
    for (int64_t i = 0; i < n; i++) {
      const double* pivots = diags.data() + qd::MatrixDim * i;
      if (!TrovMayMeet(pivots, signs[i], s.job->limit)) continue;
      const int64_t slot = s.found.fetch_add(1, std::memory_order_relaxed);
      if (slot >= s.capacity) continue;
      trov_candidate& c = s.cands[slot];
      c.index = static_cast<uint64_t>(first + i);
      c.sign = signs[i];
      c.reserved = 0;
      std::memcpy(c.pivots, pivots, sizeof c.pivots);
    }
  }
}

}  // namespace

int64_t search(Pool& pool, const trov_search_job& job, uint64_t start, int64_t count,
               trov_candidate* cands, int64_t capacity) {
  Search s;
  s.job = &job;
  s.start = start;
  s.count = count;
  s.cands = cands;
  s.capacity = capacity;
  s.path = fast::SelectedPath();
  s.group = fast::GroupSize(s.path);
  for (int b = 0; b < job.blocks; b++)
    for (int i = 0; i < kRateWords; i++)
      s.tail[b][i] = sha3::LoadLane(job.tail + TROV_SEARCH_RATE * b + 8 * i);
  for (int d = 0; d < job.digits; d++) {
    const int at = job.digits_at + d;
    s.digitBlock[d] = at / TROV_SEARCH_RATE;
    s.digitLane[d] = at % TROV_SEARCH_RATE / 8;
    s.digitShift[d] = 8 * (at % 8);
  }
  pool.run((count + s.group - 1) / s.group, SearchGroups, &s, 1);
  return s.found.load();
}

}  // namespace trovdet
