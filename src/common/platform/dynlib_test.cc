#include "common/platform/dynlib.h"

#include <gtest/gtest.h>

#include <cmath>

namespace platform {
namespace {

#ifdef _WIN32
constexpr const char* kSystemLibrary = "kernel32.dll";
constexpr const char* kSymbol = "GetTickCount";
#else
constexpr const char* kSystemLibrary = "libm.so.6";
constexpr const char* kSymbol = "cos";
#endif

TEST(DynlibTest, FindsAnExportedFunction) {
  std::string error;
  void* lib = OpenLibrary(kSystemLibrary, &error);
  ASSERT_NE(lib, nullptr) << error;
  EXPECT_NE(FindSymbol(lib, kSymbol, &error), nullptr) << error;
}

TEST(DynlibTest, FailuresCarryTheLoadersMessage) {
  std::string error;
  EXPECT_EQ(OpenLibrary("no-such-dir/no-such-library", &error), nullptr);
  EXPECT_FALSE(error.empty());

  void* lib = OpenLibrary(kSystemLibrary, &error);
  ASSERT_NE(lib, nullptr) << error;
  error.clear();
  EXPECT_EQ(FindSymbol(lib, "no_such_symbol_here", &error), nullptr);
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace platform
