// The OpenCL backend through PoCL (or any OpenCL device): the library's
// exports and devices, bit identity with the plain core, and the kernels'
// test entries for what hashes cannot reach (the exact rejection path, the
// factorisation's edge cases).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "brask/qd/matrix.h"
#include "cpu/fast/fast_testutil.h"
#include "opencl/cl_device.h"
#include "tests/kernel_cases.h"
#include "tests/testlib.h"

// The OpenCL driver (PoCL and its compiler) keeps allocations for the
// process's life; under LeakSanitizer those are not this code's leaks.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libpocl\nleak:libOpenCL\nleak:libLLVM\nleak:libclang\n";
}

namespace trovdet {
namespace {

constexpr int kDim = qd::MatrixDim;
constexpr int kSize = qd::MatrixSize;

using fast::bits;

const Lib& ocl() {
  static const Lib lib = LoadLib(TROVDET_OPENCL_LIB);
  return lib;
}

uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The first device's runner, built once for the test entries.
opencl::Runner& runner() {
  static std::unique_ptr<opencl::Runner> r = [] {
    auto cl = opencl::api();
    EXPECT_TRUE(cl.ok()) << cl.status().message();
    auto list = opencl::ListDevices(**cl);
    EXPECT_TRUE(list.ok() && !list->empty()) << "no OpenCL device";
    auto made = opencl::Runner::create(**cl, (*list)[0]);
    EXPECT_TRUE(made.ok()) << made.status().message();
    return std::move(*made);
  }();
  return *r;
}

// Pivots and signs of given matrices by the plain core.
void PlainPivots(const std::vector<double>& mats, int count, std::vector<double>& diags,
                 std::vector<int32_t>& signs) {
  diags.resize(kDim * count);
  signs.resize(count);
  for (int m = 0; m < count; m++) {
    std::vector<double> a(mats.begin() + kSize * m, mats.begin() + kSize * (m + 1));
    signs[m] = qd::luFactor(a.data(), &diags[kDim * m]);
  }
}

TEST(OpenclBackend, ExportsOnlyTheFiveFunctionsTheSearchAndTheDeviceRecord) {
  const std::set<std::string> want = {"trov_device_count", "trov_set_device",   "trov_device_name",
                                      "trov_last_error",   "trov_factor_batch", "trov_search_batch",
                                      "trov_device_info"};
  EXPECT_EQ(ExportedSymbols(TROVDET_OPENCL_LIB), want);
}

TEST(OpenclBackend, DevicesNamedAndSelected) {
  if (std::getenv("TROVDET_EXPECT_NO_OPENCL") != nullptr) GTEST_SKIP() << "no platform installed";
  const int64_t n = static_cast<int32_t>(ocl().count());
  ASSERT_GE(n, 1) << ocl().lastError();
  char name[256];
  ASSERT_EQ(ocl().name(0, addr(name), sizeof name), 0) << ocl().lastError();
  EXPECT_EQ(std::string(name).rfind("OpenCL: ", 0), 0u) << name;
  EXPECT_EQ(ocl().set(0), 0) << ocl().lastError();

  EXPECT_NE(ocl().set(n), 0);
  EXPECT_NE(ocl().lastError().find("no device " + std::to_string(n)), std::string::npos)
      << ocl().lastError();
  EXPECT_NE(ocl().name(-1, addr(name), sizeof name), 0);
  uint8_t hash[32] = {};
  EXPECT_NE(ocl().factor(addr(hash), 1, 2, addr(name), addr(name)), 0);  // era flag 2
  EXPECT_EQ(ocl().factor(0, 0, 1, 0, 0), 0);                             // empty batch
}

// Run by ctest with the ICD loader pointed at an empty vendor list: no
// platform is no device, not a failure; selecting one says why it cannot.
TEST(OpenclBackend, NoPlatformInstalledIsNoDevice) {
  if (std::getenv("TROVDET_EXPECT_NO_OPENCL") == nullptr) GTEST_SKIP() << "platforms installed";
  EXPECT_EQ(static_cast<int32_t>(ocl().count()), 0) << ocl().lastError();
  EXPECT_NE(ocl().set(0), 0);
  EXPECT_NE(ocl().lastError().find("no device 0 (0 OpenCL devices)"), std::string::npos)
      << ocl().lastError();
  uint8_t hash[32] = {};
  double diags[30];
  int32_t sign;
  EXPECT_NE(ocl().factor(addr(hash), 1, 1, addr(diags), addr(&sign)), 0);
}

TEST(OpenclBackend, BitIdenticalToHostInBothEras) {
  ASSERT_EQ(ocl().set(0), 0) << ocl().lastError();
  ExpectMatchesHost(ocl(), fast::BitIdentityHashes(), false);
  ExpectMatchesHost(ocl(), fast::BitIdentityHashes(), true);
}

TEST(OpenclKernel, MatricesEqualBuildMatrix) {
  const int n = 70;  // a partial second group
  const std::vector<uint8_t> hashes = TestHashes(n, 7);
  for (bool ulvar : {false, true}) {
    std::vector<uint64_t> rows(kDim * n);
    const common::Status s = runner().build(hashes.data(), n, ulvar, rows.data());
    ASSERT_TRUE(s.ok()) << s.message();
    for (int i = 0; i < n; i++) {
      double want[kSize];
      qd::BuildMatrix(&hashes[32 * i], ulvar, want);
      for (int e = 0; e < kSize; e++)
        ASSERT_EQ(static_cast<double>((rows[kDim * i + e / kDim] >> (2 * (e % kDim))) & 3), want[e])
            << "era " << ulvar << " hash " << i << " element " << e;
    }
  }
}

TEST(OpenclKernel, CraftedDrawsTakeTheExactPath) {
  const int n = 45;
  const std::vector<uint8_t> hashes = TestHashes(n, 99);
  const uint64_t top = uint64_t{1} << 63;
  const struct {
    int hash, row, k;
    uint64_t draw;
  } cases[] = {
      {3, 0, 1, top - 1},          // the first large draw is rejected
      {17, 29, 59, ~uint64_t{0}},  // the last large draw, top bit set
      {40, 12, 2, top - 2},        // an element draw at the bound
      {8, 5, 60, top - 2},         // the last element draw
      {21, 7, 2, top - 3},         // just below: accepted, and 2^63-3 mod 3 = 2
      {33, 3, 1, top - 2},         // a large draw of 2^63-2 is accepted
      {0, 0, 31, top + 5},         // an ordinary value, top bit set: no doubt
  };
  for (bool ulvar : {false, true}) {
    for (const auto& c : cases) {
      std::vector<double> mats(kSize * n);
      uint64_t crafted = 0;
      for (int i = 0; i < n; i++) {
        if (i == c.hash) {
          crafted = ForcedMatrix(&hashes[32 * i], ulvar, c.row, c.k, c.draw, &mats[kSize * i]);
        } else {
          qd::BuildMatrix(&hashes[32 * i], ulvar, &mats[kSize * i]);
        }
      }
      std::vector<double> want;
      std::vector<int32_t> wantSigns;
      PlainPivots(mats, n, want, wantSigns);
      std::vector<double> got(kDim * n);
      std::vector<int32_t> signs(n);
      const opencl::ForcedWord forced{static_cast<uint32_t>(c.hash), static_cast<uint32_t>(c.row),
                                      static_cast<uint32_t>(334 - c.k), crafted};
      const common::Status s =
          runner().FactorForced(hashes.data(), n, ulvar, forced, got.data(), signs.data());
      ASSERT_TRUE(s.ok()) << s.message();
      for (int i = 0; i < n; i++) {
        EXPECT_EQ(signs[i], wantSigns[i]) << "era " << ulvar << " k " << c.k << " hash " << i;
        for (int j = 0; j < kDim; j++)
          ASSERT_EQ(bits(got[kDim * i + j]), bits(want[kDim * i + j]))
              << "era " << ulvar << " row " << c.row << " k " << c.k << " hash " << i;
      }
    }
  }
}

TEST(OpenclKernel, FactorisationEdgeCasesMatchLuFactor) {
  const std::vector<std::vector<double>> ms = EdgeMatrices();
  const int count = static_cast<int>(ms.size());
  // Each matrix in two warp positions: among the first slots and the last.
  for (int shift : {0, 29}) {
    std::vector<double> mats;
    for (int m = 0; m < count; m++) {
      const auto& a = ms[(m + shift) % count];
      mats.insert(mats.end(), a.begin(), a.end());
    }
    std::vector<double> want, got(kDim * count);
    std::vector<int32_t> wantSigns, signs(count);
    PlainPivots(mats, count, want, wantSigns);
    const common::Status s = runner().lu(mats.data(), count, got.data(), signs.data());
    ASSERT_TRUE(s.ok()) << s.message();
    for (int m = 0; m < count; m++) {
      EXPECT_EQ(signs[m], wantSigns[m]) << "matrix " << (m + shift) % count;
      for (int j = 0; j < kDim; j++)
        ASSERT_EQ(bits(got[kDim * m + j]), bits(want[kDim * m + j]))
            << "matrix " << (m + shift) % count << " pivot " << j;
    }
  }
}

}  // namespace
}  // namespace trovdet
