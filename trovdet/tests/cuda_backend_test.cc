// The CUDA backend's host side. Without a GPU here, its driver paths run
// against the real absence of a driver and against a stand-in driver
// (fake_libcuda.cc) that computes launches with the host's code; on a
// machine with an NVIDIA GPU the bit-identity test runs on the real one.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/fake_libcuda.h"
#include "tests/testlib.h"

namespace trovdet {
namespace {

using ::testing::EndsWith;

const Lib& cuda() {
  static const Lib lib = loadLib(TROVDET_CUDA_LIB);
  return lib;
}

uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

bool realDriverInstalled() {
  return dlopen("libcuda.so.1", RTLD_NOW | RTLD_NOLOAD) != nullptr ||
         dlopen("libcuda.so.1", RTLD_NOW) != nullptr;
}

TEST(CudaBackend, ExportsOnlyTheFiveFunctions) {
  const std::set<std::string> want = {"trov_device_count", "trov_set_device", "trov_device_name",
                                      "trov_last_error", "trov_factor_batch"};
  EXPECT_EQ(exportedSymbols(TROVDET_CUDA_LIB), want);
}

// No driver installed: every call fails with the same plain text.
TEST(CudaBackend, WithoutDriverEveryCallSaysSo) {
  if (realDriverInstalled()) GTEST_SKIP() << "an NVIDIA driver is installed here";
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
  if (!realDriverInstalled()) GTEST_SKIP() << "no NVIDIA driver here";
  const int64_t n = cuda().count();
  ASSERT_GE(static_cast<int32_t>(n), 0) << cuda().lastError();
  if (n == 0) GTEST_SKIP() << "no NVIDIA GPU here";
  ASSERT_EQ(cuda().set(0), 0) << cuda().lastError();
  expectMatchesHost(cuda(), 10000, false);
  expectMatchesHost(cuda(), 10000, true);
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

// Chunks on both streams through pinned staging, buffers kept while batches
// fit and grown when a larger one comes, every result equal to the host's.
TEST_F(FakeDriver, BatchesStreamThroughKeptBuffers) {
  ASSERT_EQ(cuda().set(1), 0) << cuda().lastError();
  EXPECT_EQ(fake_->badImages, 0);  // the embedded fatbin reached the driver
  expectMatchesHost(cuda(), 1000, false);
  EXPECT_GE(fake_->launches, 4);
  EXPECT_EQ(fake_->streamsUsed, 3u);
  EXPECT_EQ(fake_->deviceAllocs, 3);
  EXPECT_EQ(fake_->hostAllocs, 1);
  expectMatchesHost(cuda(), 999, true);
  EXPECT_EQ(fake_->deviceAllocs, 3);  // kept
  expectMatchesHost(cuda(), 2345, true);
  EXPECT_EQ(fake_->deviceAllocs, 6);  // grown
  EXPECT_EQ(fake_->hostAllocs, 2);
  EXPECT_EQ(fake_->badFrees, 0);
  EXPECT_EQ(fake_->badLaunches, 0);
  EXPECT_EQ(fake_->pageableCopies, 0);
}

// A kernel fault loses the context: the batch fails in the driver's words,
// the device is reset, and the next batch succeeds on a fresh context.
TEST_F(FakeDriver, StickyErrorResetsTheDeviceForTheNextBatch) {
  ASSERT_EQ(cuda().set(0), 0) << cuda().lastError();
  fake_->failLaunch = fake_->launches + 2;
  uint8_t hashes[32 * 300] = {};
  double diags[30 * 300];
  int32_t signs[300];
  EXPECT_NE(cuda().factor(addr(hashes), 300, 1, addr(diags), addr(signs)), 0);
  // The fault shows at whichever call next waits on or queues device work.
  EXPECT_THAT(cuda().lastError(),
              EndsWith(": CUDA_ERROR_LAUNCH_FAILED: unspecified launch failure (device reset)"));
  EXPECT_EQ(fake_->resets, 1);
  expectMatchesHost(cuda(), 300, false);
  EXPECT_EQ(fake_->resets, 1);
  EXPECT_EQ(fake_->badFrees, 0);  // nothing of the lost context freed again
}

}  // namespace
}  // namespace trovdet
