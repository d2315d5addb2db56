// The CUDA backend's host side. Without a GPU here, its driver paths run
// against the real absence of a driver and against a stand-in driver
// (fake_libcuda.cc) that computes launches with the host's code; on a
// machine with an NVIDIA GPU the bit-identity test runs on the real one.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "brask/gpu/search.h"
#include "brask/qd/header_json.h"
#include "brask/qd/nonce_hasher.h"
#include "brask/qd/selftest.h"
#include "tests/fake_libcuda.h"
#include "tests/testlib.h"
#include "trovdet.h"

namespace trovdet {
namespace {

using ::testing::EndsWith;

const Lib& cuda() {
  static const Lib lib = LoadLib(TROVDET_CUDA_LIB);
  return lib;
}

uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

bool RealDriverInstalled() {
  return dlopen("libcuda.so.1", RTLD_NOW | RTLD_NOLOAD) != nullptr ||
         dlopen("libcuda.so.1", RTLD_NOW) != nullptr;
}

TEST(CudaBackend, ExportsOnlyTheFiveFunctionsTheSearchAndTheDeviceRecord) {
  const std::set<std::string> want = {"trov_device_count", "trov_set_device",   "trov_device_name",
                                      "trov_last_error",   "trov_factor_batch", "trov_search_batch",
                                      "trov_device_info"};
  EXPECT_EQ(ExportedSymbols(TROVDET_CUDA_LIB), want);
}

// No driver installed: every call fails with the same plain text.
TEST(CudaBackend, WithoutDriverEveryCallSaysSo) {
  if (RealDriverInstalled()) GTEST_SKIP() << "an NVIDIA driver is installed here";
  const std::string want = "NVIDIA driver not found (libcuda.so.1)";
  EXPECT_LT(static_cast<int32_t>(cuda().count()), 0);
  EXPECT_EQ(cuda().lastError(), want);
  EXPECT_NE(cuda().set(0), 0);
  EXPECT_EQ(cuda().lastError(), want);
  char name[256];
  EXPECT_NE(cuda().name(0, addr(name), sizeof name), 0);
  EXPECT_EQ(cuda().lastError(), want);
  uint8_t hash[32] = {};
  double diags[30];
  int32_t sign;
  EXPECT_NE(cuda().factor(addr(hash), 1, 1, addr(diags), addr(&sign)), 0);
  EXPECT_FALSE(cuda().lastError().empty());
}

// A real GPU: 10,000 hashes per era bit for bit against the host.
TEST(CudaBackend, BitIdenticalOnARealGpu) {
  if (!RealDriverInstalled()) GTEST_SKIP() << "no NVIDIA driver here";
  const int64_t n = cuda().count();
  ASSERT_GE(static_cast<int32_t>(n), 0) << cuda().lastError();
  if (n == 0) GTEST_SKIP() << "no NVIDIA GPU here";
  ASSERT_EQ(cuda().set(0), 0) << cuda().lastError();
  ExpectMatchesHost(cuda(), 10000, false);
  ExpectMatchesHost(cuda(), 10000, true);
}

// The stand-in driver, loaded by path before the backend looks for
// libcuda.so.1, so the backend finds it by its soname.
class FakeDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    void* fake = dlopen(TROVDET_FAKE_CUDA, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(fake, nullptr) << dlerror();
    if (dlopen("libcuda.so.1", RTLD_NOW | RTLD_NOLOAD) != fake)
      GTEST_SKIP() << "a real NVIDIA driver is loaded in this process";
    auto control = reinterpret_cast<FakeCuda* (*)()>(dlsym(fake, "fake_cuda"));
    ASSERT_NE(control, nullptr);
    fake_ = control();
  }
  FakeCuda* fake_ = nullptr;
};

TEST_F(FakeDriver, DriverWithoutGpuCountsZeroDevices) {
  fake_->initResult = cudrv::CUDA_ERROR_NO_DEVICE;
  EXPECT_EQ(cuda().count(), 0);
  EXPECT_EQ(cuda().lastError(), "");  // not a failure: the program says "no CUDA device"
  EXPECT_NE(cuda().set(0), 0);
  EXPECT_EQ(cuda().lastError(), "no CUDA device");
}

TEST_F(FakeDriver, DriverOlderThanCuda12IsRefusedPlainly) {
  fake_->driverVersion = 11080;
  EXPECT_LT(static_cast<int32_t>(cuda().count()), 0);
  EXPECT_EQ(cuda().lastError(),
            "NVIDIA driver too old: it supports CUDA 11.8, this library needs CUDA 12.0 or newer "
            "(driver R525 or later)");
}

TEST_F(FakeDriver, DriverErrorsInTheDriversWords) {
  EXPECT_EQ(cuda().count(), 2);
  EXPECT_NE(cuda().set(2), 0);
  EXPECT_EQ(cuda().lastError(), "cuDeviceGet: CUDA_ERROR_INVALID_DEVICE: invalid device ordinal");
  char name[256];
  ASSERT_EQ(cuda().name(1, addr(name), sizeof name), 0) << cuda().lastError();
  EXPECT_STREQ(name, "Fake GPU 1");
}

// Chunks on both streams through pinned staging, each at least a wave of
// the device and a quarter of the batch, buffers kept while batches fit and
// grown when a larger one comes, every result equal to the host's.
TEST_F(FakeDriver, BatchesStreamThroughKeptBuffers) {
  ASSERT_EQ(cuda().set(1), 0) << cuda().lastError();
  EXPECT_EQ(fake_->badImages, 0);  // the embedded fatbin reached the driver
  ExpectMatchesHost(cuda(), 1000, false);
  // A wave is 2 multiprocessors x 2 groups of 128 hashes: two chunks.
  EXPECT_EQ(fake_->launches, 2);
  EXPECT_EQ(fake_->largestLaunch, 4u);
  EXPECT_EQ(fake_->streamsUsed, 3u);
  EXPECT_EQ(fake_->deviceAllocs, 3);
  EXPECT_EQ(fake_->hostAllocs, 1);
  ExpectMatchesHost(cuda(), 999, true);
  EXPECT_EQ(fake_->deviceAllocs, 3);  // kept
  ExpectMatchesHost(cuda(), 2345, true);
  EXPECT_EQ(fake_->launches, 2 + 2 + 4);  // a quarter, 640 hashes, exceeds the wave
  EXPECT_EQ(fake_->deviceAllocs, 6);      // grown
  EXPECT_EQ(fake_->hostAllocs, 2);
  EXPECT_EQ(fake_->badFrees, 0);
  EXPECT_EQ(fake_->badLaunches, 0);
  EXPECT_EQ(fake_->pageableCopies, 0);
}

// A kernel fault loses the context: the batch fails in the driver's words,
// the device is reset, and the next batch succeeds on a fresh context.
TEST_F(FakeDriver, StickyErrorResetsTheDeviceForTheNextBatch) {
  ASSERT_EQ(cuda().set(0), 0) << cuda().lastError();
  fake_->failLaunch = fake_->launches + 1;
  uint8_t hashes[32 * 300] = {};
  double diags[30 * 300];
  int32_t signs[300];
  EXPECT_NE(cuda().factor(addr(hashes), 300, 1, addr(diags), addr(signs)), 0);
  // The fault shows at whichever call next waits on or queues device work.
  EXPECT_THAT(cuda().lastError(),
              EndsWith(": CUDA_ERROR_LAUNCH_FAILED: unspecified launch failure (device reset)"));
  EXPECT_EQ(fake_->resets, 1);
  ExpectMatchesHost(cuda(), 300, false);
  EXPECT_EQ(fake_->resets, 1);
  EXPECT_EQ(fake_->badFrees, 0);  // nothing of the lost context freed again
}

// trov_search_batch of the library at `path`.
using SearchFn = int64_t (*)(uintptr_t, int64_t, int64_t, uintptr_t, int64_t);
SearchFn SearchOf(const char* path) {
  void* lib = dlopen(path, RTLD_NOW);
  EXPECT_NE(lib, nullptr) << dlerror();
  return lib == nullptr ? nullptr : reinterpret_cast<SearchFn>(dlsym(lib, "trov_search_batch"));
}

// The found count and the candidates (by nonce) of one search.
struct Searched {
  int64_t found;
  std::vector<trov_candidate> cands;
};
Searched search(SearchFn fn, const trov_search_job& job, uint64_t start, int64_t n, int64_t cap) {
  Searched r{0, std::vector<trov_candidate>(static_cast<size_t>(std::max<int64_t>(cap, 1)))};
  r.found = fn(addr(&job), static_cast<int64_t>(start), n, addr(r.cands.data()), cap);
  r.cands.resize(static_cast<size_t>(std::clamp<int64_t>(std::min(r.found, cap), 0, cap)));
  std::sort(r.cands.begin(), r.cands.end(),
            [](const trov_candidate& a, const trov_candidate& b) { return a.index < b.index; });
  return r;
}

// A start nonce whose searches have 15 digits.
constexpr uint64_t kStart15 = 123456789012345;

// The searches of the CUDA library (on the stand-in) and of the CPU
// backend, and the hasher of the self-test block's header.
struct Searchers {
  SearchFn gpu = SearchOf(TROVDET_CUDA_LIB), cpu = SearchOf(TROVDET_CPU_LIB);
  qd::NonceHasher hasher{*qd::ParseHeader(qd::selfTestHeader)};
  bool ok() const { return gpu != nullptr && cpu != nullptr; }
};

// The products of the pivots' magnitudes of a search's candidates with a
// positive sign, in order: limits that keep a chosen share of them.
std::vector<double> PositiveProducts(const Searched& s) {
  std::vector<double> products;
  for (const trov_candidate& c : s.cands) {
    double p = 1;
    for (double u : c.pivots) p *= std::fabs(u);
    if (c.sign > 0) products.push_back(p);
  }
  std::sort(products.begin(), products.end());
  return products;
}

// The search through the stand-in (its hash and filter kernels are the
// kernel source compiled for the host) against the CPU backend's: the same
// candidates bit for bit in both eras and at limits that keep all, some and
// none, the dropped ones counted when room runs out across chunks, and the
// buffers kept from one search to the next.
TEST_F(FakeDriver, SearchFindsWhatTheCpuBackendFinds) {
  ASSERT_EQ(cuda().set(0), 0) << cuda().lastError();
  const Searchers both;
  ASSERT_TRUE(both.ok());
  const SearchFn gpu = both.gpu, cpu = both.cpu;
  const qd::NonceHasher& hasher = both.hasher;
  const uint64_t start = kStart15;
  const int64_t n = 1000;
  for (uint64_t height : {uint64_t{1}, uint64_t{9262262}}) {
    const Searched all = search(cpu, gpu::SearchTemplate(hasher, height, 0).job(15), start, n, n);
    ASSERT_EQ(all.found, n);
    // A limit about half the positive determinants pass.
    const std::vector<double> products = PositiveProducts(all);
    for (double limit : {0.0, products[products.size() / 2], 1e300}) {
      SCOPED_TRACE(testing::Message() << "height " << height << " limit " << limit);
      const trov_search_job job = gpu::SearchTemplate(hasher, height, limit).job(15);
      const Searched want = search(cpu, job, start, n, n), got = search(gpu, job, start, n, n);
      ASSERT_EQ(got.found, want.found) << cuda().lastError();
      ASSERT_EQ(got.cands.size(), want.cands.size());
      for (size_t k = 0; k < want.cands.size(); k++) {
        EXPECT_EQ(got.cands[k].index, want.cands[k].index);
        EXPECT_EQ(got.cands[k].sign, want.cands[k].sign);
        EXPECT_EQ(got.cands[k].reserved, 0);
        EXPECT_EQ(std::memcmp(got.cands[k].pivots, want.cands[k].pivots, 240), 0) << k;
      }
    }
  }
  EXPECT_EQ(fake_->streamsUsed, 3u);
  const long allocs = fake_->deviceAllocs, pinned = fake_->hostAllocs;
  // Room for 40 of the 1,000 every hash passes: the rest counted as
  // dropped, what was kept right, nothing allocated again.
  const trov_search_job job = gpu::SearchTemplate(hasher, 1, 0).job(15);
  const Searched some = search(gpu, job, start, n, 40), all = search(cpu, job, start, n, n);
  EXPECT_EQ(some.found, n);
  ASSERT_EQ(some.cands.size(), 40u);
  for (const trov_candidate& c : some.cands) {
    ASSERT_LT(c.index, static_cast<uint64_t>(n));
    EXPECT_EQ(std::memcmp(&c, &all.cands[c.index], sizeof c), 0) << c.index;
  }
  EXPECT_EQ(fake_->deviceAllocs, allocs);
  EXPECT_EQ(fake_->hostAllocs, pinned);
  EXPECT_EQ(fake_->badLaunches, 0);
  EXPECT_EQ(fake_->badFrees, 0);
  EXPECT_EQ(fake_->pageableCopies, 0);
}

// The run-ahead at the default batch: on a device whose wave (12
// multiprocessors x 6 groups x 128 = 9,216 hashes) exceeds a call's 8,192
// nonces, once a call continues the last one the device gets launches of at
// least a full card, only ever the two segments ahead of the calls, and
// each call returns exactly the CPU backend's candidates of its range; a
// new job or a start elsewhere drops the run-ahead and runs the call on its
// own, and the next call that continues it starts a new run-ahead; a
// segment whose candidates overflow its room leaves its call to the direct
// search, as exact.
TEST_F(FakeDriver, SearchRunsAheadAndAnswersOnlyTheAskedRange) {
  fake_->multiprocessors = 12;
  fake_->groupsPerMultiprocessor = 6;
  const unsigned cardGroups = 12 * 6;
  const int64_t segment = 2 * 9216, batch = 8192;
  ASSERT_EQ(cuda().set(0), 0) << cuda().lastError();
  void* cpuLib = dlopen(TROVDET_CPU_LIB, RTLD_NOW);
  ASSERT_NE(cpuLib, nullptr) << dlerror();
  fake_->factorBatch =
      reinterpret_cast<decltype(fake_->factorBatch)>(dlsym(cpuLib, "trov_factor_batch"));
  ASSERT_NE(fake_->factorBatch, nullptr);
  const Searchers both;
  ASSERT_TRUE(both.ok());
  const SearchFn gpu = both.gpu, cpu = both.cpu;
  const qd::NonceHasher& hasher = both.hasher;
  const uint64_t start = kStart15;
  // Limits from the positive determinants of one batch: one that about 2%
  // of hashes pass (a segment's room holds 1 in 16), and one that a quarter pass.
  const std::vector<double> products =
      PositiveProducts(search(cpu, gpu::SearchTemplate(hasher, 1, 0).job(15), start, batch, batch));
  const double rare = products[products.size() * 24 / 25], common = products[products.size() / 2];

  // One call of `job` from `from`, checked against the CPU backend's.
  auto expectSame = [&](const trov_search_job& job, uint64_t from) {
    SCOPED_TRACE(testing::Message() << "from " << from << " limit " << job.limit);
    const Searched want = search(cpu, job, from, batch, batch),
                   got = search(gpu, job, from, batch, batch);
    ASSERT_EQ(got.found, want.found) << cuda().lastError();
    ASSERT_EQ(got.cands.size(), want.cands.size());
    for (size_t k = 0; k < want.cands.size(); k++)
      EXPECT_EQ(std::memcmp(&got.cands[k], &want.cands[k], sizeof want.cands[k]), 0) << k;
  };
  // The hash launches since the last look: their first nonces and sizes.
  using Launch = std::pair<unsigned long long, unsigned>;
  auto launch = [](uint64_t from, int64_t n) { return Launch{from, static_cast<unsigned>(n)}; };
  size_t seen = 0;
  auto launchedSince = [&]() {
    std::vector<Launch> v(fake_->hashLaunches.begin() + seen, fake_->hashLaunches.end());
    seen = fake_->hashLaunches.size();
    return v;
  };

  const trov_search_job job = gpu::SearchTemplate(hasher, 9262262, rare).job(15);
  // Six consecutive calls: the first on its own; two segments from the
  // second on, then one more each time a segment is used up (in the fourth
  // and the sixth call).
  for (int c = 0; c < 6; c++) expectSame(job, start + c * batch);
  const auto ahead = launchedSince();
  ASSERT_EQ(ahead.size(), 5u);
  EXPECT_EQ(ahead[0], launch(start, batch));
  for (size_t k = 1; k < ahead.size(); k++)
    EXPECT_EQ(ahead[k], launch(start + batch + (k - 1) * segment, segment));
  EXPECT_GE(fake_->largestLaunch, cardGroups);

  // Where the last call ended, but another job: dropped, the call on its
  // own, and the run-ahead anew from the next call.
  const uint64_t next = start + 6 * batch;
  const trov_search_job other = gpu::SearchTemplate(hasher, 1, rare).job(15);
  expectSame(other, next);
  expectSame(other, next + batch);
  const auto renewed = launchedSince();
  ASSERT_EQ(renewed.size(), 3u);
  EXPECT_EQ(renewed[0], launch(next, batch));
  EXPECT_EQ(renewed[1], launch(next + batch, segment));
  // The same job elsewhere: on its own again.
  expectSame(other, start + 1000000);
  EXPECT_EQ(launchedSince(), std::vector{launch(start + 1000000, batch)});
  // More candidates than a segment's room: the call is searched directly.
  const trov_search_job crowded = gpu::SearchTemplate(hasher, 1, common).job(15);
  expectSame(crowded, start);
  expectSame(crowded, start + batch);
  const auto direct = launchedSince();
  ASSERT_EQ(direct.size(), 4u);  // on its own; two segments; on its own
  EXPECT_EQ(direct.back(), launch(start + batch, batch));
  EXPECT_EQ(fake_->badLaunches, 0);
  EXPECT_EQ(fake_->badFrees, 0);
  EXPECT_EQ(fake_->pageableCopies, 0);
}

// A kernel fault during a search resets the device as for a batch; the next
// search succeeds.
TEST_F(FakeDriver, SearchAfterAStickyErrorStartsAfresh) {
  ASSERT_EQ(cuda().set(0), 0) << cuda().lastError();
  const SearchFn gpu = SearchOf(TROVDET_CUDA_LIB);
  ASSERT_NE(gpu, nullptr);
  common::Result<qd::Header> tmpl = qd::ParseHeader(qd::selfTestHeader);
  ASSERT_TRUE(tmpl.ok());
  const trov_search_job job = gpu::SearchTemplate(qd::NonceHasher(*tmpl), 1, 0).job(15);
  const long resets = fake_->resets;
  fake_->failLaunch = fake_->launches + 4;  // the second chunk's hashing
  EXPECT_EQ(search(gpu, job, 123456789012345, 600, 600).found, -1);
  EXPECT_THAT(cuda().lastError(),
              EndsWith(": CUDA_ERROR_LAUNCH_FAILED: unspecified launch failure (device reset)"));
  EXPECT_EQ(fake_->resets, resets + 1);
  EXPECT_EQ(search(gpu, job, 123456789012345, 600, 600).found, 600) << cuda().lastError();
  EXPECT_EQ(fake_->badFrees, 0);
}

}  // namespace
}  // namespace trovdet
