#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "cpu/cpu_name.h"
#include "cpu/fast/fast_testutil.h"
#include "cpu/fast/kernel.h"
#include "tests/cpu_lib_testutil.h"
#include "tests/testlib.h"

namespace trovdet {
namespace {

const Lib& cpu() {
  static const Lib lib = LoadLib(CpuLib());
  return lib;
}

uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The default library forwards every one of them, so it exports the same.
TEST(CpuBackend, ExportsOnlyTheFiveFunctionsTheSearchAndTheDeviceRecord) {
  const std::set<std::string> want = {"trov_device_count", "trov_set_device",   "trov_device_name",
                                      "trov_last_error",   "trov_factor_batch", "trov_search_batch",
                                      "trov_device_info"};
  EXPECT_EQ(ExportedSymbols(CpuLib()), want);
  EXPECT_EQ(ExportedSymbols(TROVDET_DEFAULT_LIB), want);
}

// The switch that stands in for a processor without AVX-512 lives in the
// test build only: the shipped library does not even hold its name.
TEST(CpuBackend, ShippedLibraryReadsNoTestSwitch) {
  std::ifstream in(TROVDET_CPU_LIB, std::ios::binary);
  ASSERT_TRUE(in) << TROVDET_CPU_LIB;
  const std::string image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_GT(image.size(), 4096u);
  EXPECT_EQ(image.find("FORCE_PORTABLE"), std::string::npos);
}

// A thread_local with a destructor makes a library register it for each
// thread's end; inside a Windows DLL that destructor then runs on storage
// already freed, and the process's exit can hang. The Linux build shows the
// registration as an import, so it is checked here for every backend.
TEST(CpuBackend, LibrariesRegisterNoThreadExitDestructors) {
#ifdef _WIN32
  GTEST_SKIP() << "read from the Linux build's dynamic imports";
#else
  for (const char* lib : {TROVDET_CPU_LIB, TROVDET_OPENCL_LIB}) {
    const std::set<std::string> imports = ImportedSymbols(lib);
    EXPECT_FALSE(imports.empty()) << lib;
    EXPECT_EQ(imports.count("__cxa_thread_atexit"), 0u) << lib;
    EXPECT_EQ(imports.count("__cxa_thread_atexit_impl"), 0u) << lib;
  }
#endif
}

TEST(CpuBackend, BitIdenticalToHostInBothEras) {
  ASSERT_EQ(cpu().set(0), 0) << cpu().lastError();
  ExpectMatchesHost(cpu(), fast::BitIdentityHashes(), false);
  ExpectMatchesHost(cpu(), fast::BitIdentityHashes(), true);
}

TEST(CpuBackend, OneDeviceNamedAfterTheProcessor) {
  EXPECT_EQ(cpu().count(), 1);
  char buf[256];
  ASSERT_EQ(cpu().name(0, addr(buf), sizeof buf), 0);
  const std::string name = buf;
  EXPECT_EQ(name.rfind("CPU: ", 0), 0u) << name;
  EXPECT_NE(name.find(std::to_string(std::thread::hardware_concurrency()) + " thread"),
            std::string::npos)
      << name;
  // The fast path wherever the processor has it, unless the portable one is
  // forced (as on a processor without AVX-512).
  const char* force = std::getenv("TROVDET_FORCE_PORTABLE");
  const bool portable = (force != nullptr && std::string(force) == "1") || !fast::Avx512Usable();
  EXPECT_TRUE(name.ends_with(portable ? ", portable" : ", avx512")) << name;

  char small[5];
  ASSERT_EQ(cpu().name(0, addr(small), sizeof small), 0);
  EXPECT_STREQ(small, "CPU:");  // cut to fit, still terminated
}

TEST(CpuBackend, FailuresLeaveTextForTheCallingThreadOnly) {
  char buf[64];
  const struct {
    const char* what;
    int64_t rc;
  } failures[] = {
      {"set device 1", cpu().set(1)},
      {"name of device 2", cpu().name(2, addr(buf), sizeof buf)},
      {"name into no room", cpu().name(0, addr(buf), 0)},
      {"era flag 2", cpu().factor(addr(buf), 1, 2, addr(buf), addr(buf))},
      {"negative count", cpu().factor(addr(buf), -1, 0, addr(buf), addr(buf))},
      {"null output", cpu().factor(addr(buf), 1, 0, 0, addr(buf))},
  };
  for (const auto& f : failures) EXPECT_NE(static_cast<int32_t>(f.rc), 0) << f.what;

  EXPECT_NE(cpu().set(1), 0);
  const std::string text = cpu().lastError();
  EXPECT_NE(text.find("no device 1"), std::string::npos) << text;
  std::string other = "unset";
  std::thread([&] { other = cpu().lastError(); }).join();
  EXPECT_EQ(other, "");                // another thread has no failure
  EXPECT_EQ(cpu().lastError(), text);  // reading it twice changes nothing

  EXPECT_EQ(cpu().factor(0, 0, 1, 0, 0), 0);  // an empty batch succeeds...
  EXPECT_EQ(cpu().lastError(), "");           // ...and clears the old failure
}

TEST(CpuName, ModelFromCpuinfo) {
  const struct {
    const char* cpuinfo;
    const char* model;
  } cases[] = {
      {"processor\t: 0\nvendor_id\t: GenuineIntel\nmodel\t\t: 85\nmodel name\t: Intel(R) Xeon(R) "
       "Processor\n",
       "Intel(R) Xeon(R) Processor"},
      {"processor\t: 0\nBogoMIPS\t: 50.00\n\nHardware\t: BCM2835\nModel\t\t: Raspberry Pi 4 Model "
       "B\n",
       "Raspberry Pi 4 Model B"},
      {"Hardware\t: Generic board\n", "Generic board"},
      {"processor\t: 0\n", "unknown model"},
  };
  for (const auto& c : cases) EXPECT_EQ(CpuModel(c.cpuinfo), c.model);
  EXPECT_EQ(CpuDeviceName("X", 2, "avx512"), "CPU: X, 2 threads, avx512");
  EXPECT_EQ(CpuDeviceName("X", 1, "portable"), "CPU: X, 1 thread, portable");
}

TEST(CpuName, BrandStringTrimmed) {
  const struct {
    const char* raw;
    const char* text;
  } cases[] = {
      {"Intel(R) Xeon(R) Processor", "Intel(R) Xeon(R) Processor"},
      {"       Intel(R) Core(TM) i7 CPU  920  @ 2.67GHz",
       "Intel(R) Core(TM) i7 CPU  920  @ 2.67GHz"},
      {"AMD Ryzen 9 7950X 16-Core Processor            ", "AMD Ryzen 9 7950X 16-Core Processor"},
      {"", ""},
  };
  for (const auto& c : cases) {
    char raw[48] = {};
    std::memcpy(raw, c.raw, std::strlen(c.raw));
    EXPECT_EQ(BrandText(raw), c.text) << c.raw;
  }
  char full[48];
  std::memset(full, 'x', sizeof full);  // no zero byte: all 48 bytes
  EXPECT_EQ(BrandText(full), std::string(48, 'x'));
}

#if defined(__x86_64__) && defined(__linux__)
// The kernel shows the same brand string as the "model name".
TEST(CpuName, BrandIsTheModelLinuxShows) {
  std::ifstream in("/proc/cpuinfo");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(CpuBrand(), CpuModel(text.str()));
  EXPECT_EQ(CpuModelName(), CpuBrand());
}
#endif

}  // namespace
}  // namespace trovdet
