// The backends' search (trov_search_batch; CPU, and OpenCL where a device
// is installed) against the five-function path: the program's own hashes
// factorised by the CPU backend's trov_factor_batch and filtered on the host
// give exactly the search's candidates, pivots bit for bit, in both eras,
// across digit-count boundaries and the wrap past 2^64 - 1; and the
// library's refusals of unusable arguments.
#include "brask/gpu/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "brask/gpu/device.h"
#include "brask/qd/header_json.h"
#include "brask/qd/nonce_hasher.h"
#include "brask/qd/selftest.h"
#include "common/platform/dynlib.h"
#include "kernel/search_filter.h"
#include "tests/cpu_lib_testutil.h"
#include "trovdet.h"

// The OpenCL driver (PoCL and its compiler) keeps allocations for the
// process's life; under LeakSanitizer those are not this code's leaks.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libpocl\nleak:libOpenCL\nleak:libLLVM\nleak:libclang\n";
}

namespace trovdet {
namespace {

// The device of the library at `path`, opened once; null when it has none.
gpu::Device* DeviceOf(const std::string& path) {
  static std::map<std::string, std::unique_ptr<gpu::Device>> open;
  auto [it, added] = open.try_emplace(path);
  if (added) {
    auto r = gpu::Device::Open(path, 0);
    if (r.ok()) it->second = std::move(*r);
  }
  return it->second.get();
}

// The reference: the CPU backend.
gpu::Device& device() {
  gpu::Device* d = DeviceOf(CpuLib());
  EXPECT_NE(d, nullptr);
  return *d;
}

// The libraries whose search is tested.
class Search : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    dev = DeviceOf(GetParam());
    if (dev == nullptr) GTEST_SKIP() << GetParam() << ": no device";
    ASSERT_TRUE(dev->HasSearch());
  }
  gpu::Device* dev = nullptr;
};

std::vector<std::string> libraries() {
  std::vector<std::string> libs = {CpuLib()};
#ifdef TROVDET_OPENCL_LIB
  libs.push_back(TROVDET_OPENCL_LIB);
#endif
  return libs;
}

INSTANTIATE_TEST_SUITE_P(Backends, Search, testing::ValuesIn(libraries()),
                         [](const testing::TestParamInfo<std::string>& p) {
                           return p.param.find("opencl") != std::string::npos ? "OpenCL" : "CPU";
                         });

qd::Header TemplateHeader() {
  common::Result<qd::Header> h = qd::ParseHeader(qd::selfTestHeader);
  EXPECT_TRUE(h.ok());
  return *h;
}

// What the five-function path gives for the n nonces from `first`: the
// hashes the program makes, the device's factors, and the filter on the host.
gpu::SearchFound ViaFactor(const qd::Header& tmpl, uint64_t height, uint64_t first, size_t n,
                           double limit) {
  std::vector<common::Hash> hashes(n);
  qd::NonceHasher(tmpl).HashRange(first, n, hashes.data());
  std::vector<double> pivots(30 * n);
  std::vector<int32_t> signs(n);
  EXPECT_TRUE(device().Factor(hashes, height, pivots, signs).ok());
  gpu::SearchFound f;
  for (size_t i = 0; i < n; i++) {
    if (!TrovMayMeet(&pivots[30 * i], signs[i], limit)) continue;
    trov_candidate c{};
    c.index = i;
    c.sign = signs[i];
    std::memcpy(c.pivots, &pivots[30 * i], sizeof c.pivots);
    f.cands.push_back(c);
  }
  return f;
}

void ExpectSame(const gpu::SearchFound& got, const gpu::SearchFound& want) {
  ASSERT_EQ(got.cands.size(), want.cands.size());
  EXPECT_EQ(got.dropped, 0);
  for (size_t k = 0; k < want.cands.size(); k++) {
    ASSERT_EQ(got.cands[k].index, want.cands[k].index) << k;
    EXPECT_EQ(got.cands[k].sign, want.cands[k].sign) << k;
    EXPECT_EQ(got.cands[k].reserved, 0);
    for (int j = 0; j < 30; j++)
      ASSERT_EQ(std::bit_cast<uint64_t>(got.cands[k].pivots[j]),
                std::bit_cast<uint64_t>(want.cands[k].pivots[j]))
          << "candidate " << k << " pivot " << j;
  }
}

// A limit that about one hash in `rate` passes, from the products of a
// sample's absolute pivots (positive determinants only pass at all).
double LimitPassing(const qd::Header& tmpl, uint64_t height, int rate) {
  gpu::SearchFound all = ViaFactor(tmpl, height, 5000000, 4000, 0);
  std::vector<double> products;
  for (const trov_candidate& c : all.cands) {
    double p = 1;
    for (double u : c.pivots) p *= std::fabs(u);
    products.push_back(p);
  }
  std::sort(products.rbegin(), products.rend());
  return products[products.size() / static_cast<size_t>(rate)];
}

TEST_P(Search, SameCandidatesAsTheFiveFunctionsInBothEras) {
  const qd::Header tmpl = TemplateHeader();
  for (uint64_t height : {uint64_t{1}, uint64_t{9262262}}) {
    qd::NonceHasher hasher(tmpl);
    const double limits[] = {0, LimitPassing(tmpl, height, 100), 1e300};
    // Runs inside one digit count, across 9,999 -> 10,000, across 10^19
    // and across the wrap to 0.
    const struct {
      uint64_t first;
      size_t n;
    } ranges[] = {{123456789012345ull, 400},
                  {9800, 400},
                  {9999999999999999800ull, 400},
                  {~uint64_t{0} - 200, 400}};
    for (double limit : limits) {
      gpu::SearchTemplate tmplFor(hasher, height, limit);
      for (const auto& r : ranges) {
        ASSERT_TRUE(tmplFor.covers(r.first, r.n));
        common::Result<gpu::SearchFound> got =
            gpu::SearchBatch(*dev, tmplFor, r.first, r.n, static_cast<int64_t>(r.n));
        ASSERT_TRUE(got.ok()) << got.status().message();
        SCOPED_TRACE(testing::Message()
                     << "height " << height << " first " << r.first << " limit " << limit);
        ExpectSame(*got, ViaFactor(tmpl, height, r.first, r.n, limit));
        if (limit == 0) {
          EXPECT_EQ(got->cands.size(), r.n);
        }
        if (limit == 1e300) {
          EXPECT_TRUE(got->cands.empty());
        }
      }
    }
  }
}

// Without room for all, the device reports the rest as dropped and what it
// kept is still right.
TEST_P(Search, CountsWhatFindsNoRoom) {
  const qd::Header tmpl = TemplateHeader();
  gpu::SearchTemplate t(qd::NonceHasher(tmpl), 9262262, 0);
  common::Result<gpu::SearchFound> got = gpu::SearchBatch(*dev, t, 77777, 500, 40);
  ASSERT_TRUE(got.ok()) << got.status().message();
  EXPECT_EQ(got->cands.size(), 40u);
  EXPECT_EQ(got->dropped, 460);
  const gpu::SearchFound all = ViaFactor(tmpl, 9262262, 77777, 500, 0);
  for (const trov_candidate& c : got->cands) {
    EXPECT_EQ(std::memcmp(c.pivots, all.cands[c.index].pivots, sizeof c.pivots), 0);
    EXPECT_EQ(c.sign, all.cands[c.index].sign);
  }
}

// Room beyond the nonces searched is never used: the device must neither
// reserve it nor cut it to 32 bits (2^32 + 5 would leave room for 5).
TEST_P(Search, RoomBeyondTheCountIsHarmless) {
  std::string error;
  void* dll = platform::OpenLibrary(GetParam(), &error);
  ASSERT_NE(dll, nullptr) << error;
  auto search = reinterpret_cast<int64_t (*)(uintptr_t, int64_t, int64_t, uintptr_t, int64_t)>(
      platform::FindSymbol(dll, "trov_search_batch", &error));
  ASSERT_NE(search, nullptr) << error;
  const qd::Header tmpl = TemplateHeader();
  gpu::SearchTemplate t(qd::NonceHasher(tmpl), 9262262, 0);
  const trov_search_job job = t.job(5);
  std::vector<trov_candidate> cands(64);
  const int64_t found = search(reinterpret_cast<uintptr_t>(&job), 77777, 64,
                               reinterpret_cast<uintptr_t>(cands.data()), (int64_t{1} << 32) + 5);
  ASSERT_EQ(found, 64);
  std::sort(cands.begin(), cands.end(),
            [](const trov_candidate& a, const trov_candidate& b) { return a.index < b.index; });
  const gpu::SearchFound all = ViaFactor(tmpl, 9262262, 77777, 64, 0);
  for (size_t k = 0; k < 64; k++) {
    ASSERT_EQ(cands[k].index, k);
    EXPECT_EQ(std::memcmp(cands[k].pivots, all.cands[k].pivots, sizeof cands[k].pivots), 0) << k;
  }
}

TEST(CpuSearch, RefusesUnusableArguments) {
  std::string error;
  void* dll = platform::OpenLibrary(CpuLib(), &error);
  ASSERT_NE(dll, nullptr) << error;
  auto search = reinterpret_cast<int64_t (*)(uintptr_t, int64_t, int64_t, uintptr_t, int64_t)>(
      platform::FindSymbol(dll, "trov_search_batch", &error));
  auto last = reinterpret_cast<int64_t (*)()>(platform::FindSymbol(dll, "trov_last_error", &error));
  ASSERT_NE(search, nullptr);
  gpu::SearchTemplate t(qd::NonceHasher(TemplateHeader()), 1, 0);
  const trov_search_job good = t.job(4);
  trov_candidate cands[4];
  auto call = [&](const trov_search_job& j, int64_t start, int64_t count, void* out, int64_t cap) {
    return search(reinterpret_cast<uintptr_t>(&j), start, count, reinterpret_cast<uintptr_t>(out),
                  cap);
  };
  EXPECT_EQ(call(good, 1000, 4, cands, 4), 4);
  EXPECT_EQ(call(good, 1000, 0, nullptr, 0), 0);
  const struct {
    int64_t start, count, cap;
    void (*edit)(trov_search_job&);
    const char* text;
  } cases[] = {
      {9990, 20, 4, nullptr, "do not all have 4 digits"},
      {100, 4, 4, nullptr, "do not all have 4 digits"},
      {1000, -1, 4, nullptr, "count out of range"},
      {1000, 4, -1, nullptr, "negative capacity"},
      {1000, 4, 4, [](trov_search_job& j) { j.blocks = 0; }, "blocks must be 1 to 4"},
      {1000, 4, 4, [](trov_search_job& j) { j.digits_at = 540; }, "overrun the tail"},
      {1000, 4, 4, [](trov_search_job& j) { j.ulvar = 2; }, "era flag must be 0 or 1"},
  };
  for (const auto& c : cases) {
    trov_search_job j = good;
    if (c.edit) c.edit(j);
    EXPECT_EQ(call(j, c.start, c.count, cands, c.cap), -1) << c.text;
    const char* text = reinterpret_cast<const char*>(last());
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text).find(c.text), std::string::npos) << text;
  }
  EXPECT_EQ(search(0, 1000, 4, reinterpret_cast<uintptr_t>(cands), 4), -1);
  EXPECT_EQ(call(good, 1000, 4, nullptr, 4), -1);
}

}  // namespace
}  // namespace trovdet
