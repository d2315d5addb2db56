// The device search's hashing (kernel/keccak.h, kernel/search_hash.h),
// compiled for the host: the permutation against the project's Keccak, and
// every digit count's hashes against the program's own.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>

#include "brask/gpu/search.h"
#include "brask/qd/header_json.h"
#include "brask/qd/nonce_hasher.h"
#include "brask/qd/selftest.h"
#include "crypto/sha3/keccak.h"
#include "kernel/search_host.h"
#include "trovdet.h"

namespace trovdet {
namespace {

static_assert(sizeof(trov_search_dev_job) == sizeof(trov_search_job));
static_assert(offsetof(trov_search_dev_job, tail) == offsetof(trov_search_job, tail));
static_assert(offsetof(trov_search_dev_job, blocks) == offsetof(trov_search_job, blocks));
static_assert(offsetof(trov_search_dev_job, digits_at) == offsetof(trov_search_job, digits_at));
static_assert(offsetof(trov_search_dev_job, digits) == offsetof(trov_search_job, digits));
static_assert(offsetof(trov_search_dev_job, ulvar) == offsetof(trov_search_job, ulvar));
static_assert(offsetof(trov_search_dev_job, limit) == offsetof(trov_search_job, limit));
static_assert(sizeof(trov_candidate) == 256);

TEST(DeviceKeccak, PermutationMatchesTheProjectsKeccak) {
  std::mt19937_64 rng(1600);
  for (int trial = 0; trial < 100; trial++) {
    uint64_t a[25], b[25];
    for (int i = 0; i < 25; i++) a[i] = b[i] = rng();
    TrovKeccakF(a);
    sha3::KeccakF1600(b);
    for (int i = 0; i < 25; i++) ASSERT_EQ(a[i], b[i]) << trial << " lane " << i;
  }
}

// Every digit count from 1 to 20, at the ends of its range and inside it, in
// templates whose digits sit at different places of their block (a time
// stamp of 1 to 141 bytes, before the witness, moves them through a whole
// block and across its end).
TEST(DeviceKeccak, SearchHashesAreTheProgramsHashes) {
  common::Result<qd::Header> parsed = qd::ParseHeader(qd::selfTestHeader);
  ASSERT_TRUE(parsed.ok());
  int crossing = 0;
  for (unsigned extra = 0; extra <= 140; extra += 5) {
    qd::Header tmpl = *parsed;
    tmpl.CreateTimestamp = std::make_shared<const common::BigInt>(
        boost::multiprecision::pow(common::BigInt(256), extra));
    const qd::NonceHasher hasher(tmpl);
    const gpu::SearchTemplate t(hasher, tmpl.Height, 0);
    uint64_t low = 1;
    for (int d = 1; d <= 20; d++) {
      const uint64_t high = d == 20 ? ~uint64_t{0} : low * 10 - 1;
      const trov_search_job& job = t.job(d);
      crossing += (job.digits_at % TROV_SEARCH_RATE) + d > TROV_SEARCH_RATE;
      const uint64_t nonces[] = {d == 1 ? 0 : low, low + 1, (low / 2 + high / 2), high - 1, high};
      for (uint64_t nonce : nonces) {
        uint64_t lanes[4];
        TrovSearchHash(reinterpret_cast<const trov_search_dev_job*>(&job), nonce, lanes);
        common::Hash want;
        hasher.HashRange(nonce, 1, &want);
        for (int j = 0; j < 32; j++)
          ASSERT_EQ(static_cast<uint8_t>(lanes[j / 8] >> (8 * (j % 8))), want.data[j])
              << "extra " << extra << " nonce " << nonce << " byte " << j;
      }
      if (d < 20) low *= 10;
    }
  }
  EXPECT_GT(crossing, 0);  // some digits straddled two blocks
}

}  // namespace
}  // namespace trovdet
