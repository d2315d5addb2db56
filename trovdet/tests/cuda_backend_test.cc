#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/testlib.h"

namespace trovdet {
namespace {

const Lib& cuda() {
  static const Lib lib = loadLib(TROVDET_CUDA_LIB);
  return lib;
}

TEST(CudaBackend, ExportsOnlyTheFiveFunctions) {
  const std::set<std::string> want = {"trov_device_count", "trov_set_device", "trov_device_name",
                                      "trov_last_error", "trov_factor_batch"};
  EXPECT_EQ(exportedSymbols(TROVDET_CUDA_LIB), want);
}

// Without a usable device the count is negative and the runtime says why;
// with one, every batch must match the host bit for bit.
TEST(CudaBackend, NoDeviceReportedOrBitIdentical) {
  const int64_t n = cuda().count();
  if (static_cast<int32_t>(n) < 0) {
    const std::string text = cuda().lastError();
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find("trov"), std::string::npos) << text;  // the runtime's wording, not ours
    uint8_t hash[32] = {};
    double diags[30];
    int32_t sign;
    EXPECT_NE(cuda().factor(reinterpret_cast<uintptr_t>(hash), 1, 1,
                            reinterpret_cast<uintptr_t>(diags), reinterpret_cast<uintptr_t>(&sign)),
              0);
    EXPECT_FALSE(cuda().lastError().empty());
    return;
  }
  ASSERT_GT(n, 0);
  ASSERT_EQ(cuda().set(0), 0) << cuda().lastError();
  char name[256];
  ASSERT_EQ(cuda().name(0, reinterpret_cast<uintptr_t>(name), sizeof name), 0)
      << cuda().lastError();
  expectMatchesHost(cuda(), 10000, false);
  expectMatchesHost(cuda(), 10000, true);
}

}  // namespace
}  // namespace trovdet
