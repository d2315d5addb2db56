#include "brask/gpu/binding.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include "faultlib/hooks.h"

namespace gpu {
namespace {

namespace fs = std::filesystem;

// A fresh temporary directory, removed afterwards.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/kortan-binding-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string file(const std::string& name, const std::string& text = "x") const {
    std::string p = path_ + "/" + name;
    std::ofstream(p) << text;
    return p;
  }
  std::string dir(const std::string& name) const {
    std::string p = path_ + "/" + name;
    fs::create_directory(p);
    return p;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(FindLibTest, ExplicitAndEnvironmentPaths) {
  TempDir t;
  const std::string lib = t.file("lib.so");
  const std::string dir = t.dir("libdir");
  const std::string missing = t.path() + "/missing.so";
  // Loading a pipe or a device would wait for a writer for ever.
  const std::string fifo = t.path() + "/fifo.so";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::string> search = {t.path()};
  t.file("libtrovdet.so");  // would be found by the search

  struct Case {
    std::string path, env, want, err;
  } cases[] = {
      {lib, "", lib, ""},
      {"relative/lib.so", "", "", "GPU library relative/lib.so: No such file or directory"},
      // An explicit value is the only place looked at.
      {dir, lib, "", "GPU library " + dir + ": is a directory"},
      {missing, lib, "", "GPU library " + missing + ": No such file or directory"},
      {fifo, lib, "", "GPU library " + fifo + ": is a named pipe"},
      {"/dev/null", lib, "", "GPU library /dev/null: is a character device"},
      {"", lib, lib, ""},
      {"", dir, "", "TROV_GPU_LIB " + dir + ": is a directory"},
      {"", missing, "", "TROV_GPU_LIB " + missing + ": No such file or directory"},
      {"", fifo, "", "TROV_GPU_LIB " + fifo + ": is a named pipe"},
      // Empty counts as unset: the search runs.
      {"", "", t.path() + "/libtrovdet.so", ""},
  };
  for (const Case& c : cases) {
    common::Result<std::string> r = FindLibIn(c.path, c.env, search);
    if (c.err.empty()) {
      ASSERT_TRUE(r.ok()) << r.status().message();
      EXPECT_EQ(*r, c.want);
    } else {
      EXPECT_EQ(r.status().message(), c.err);
    }
  }
}

TEST(FindLibTest, RelativeExplicitPathStaysRelative) {
  TempDir t;
  t.file("lib.so");
  fs::path before = fs::current_path();
  fs::current_path(t.path());
  common::Result<std::string> r = FindLibIn("lib.so", "", {});
  fs::current_path(before);
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(*r, "lib.so");
}

TEST(FindLibTest, SearchOrder) {
  TempDir exeDir, workDir, empty;
  exeDir.file("libtrovdet.so");
  workDir.file("libtrovdet.so");
  empty.dir("libtrovdet.so");  // a directory of that name is passed over
  TempDir piped;
  ASSERT_EQ(mkfifo((piped.path() + "/libtrovdet.so").c_str(), 0600), 0);  // and a pipe

  common::Result<std::string> r = FindLibIn("", "", {exeDir.path(), workDir.path()});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, exeDir.path() + "/libtrovdet.so");

  r = FindLibIn("", "", {empty.path(), piped.path(), workDir.path()});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, workDir.path() + "/libtrovdet.so");

  TempDir none;
  r = FindLibIn("", "", {empty.path(), none.path() + "/"});
  EXPECT_EQ(r.status().message(),
            "trov GPU library not found (pass -lib or set TROV_GPU_LIB; looked for " +
                empty.path() + "/libtrovdet.so, " + none.path() + "/libtrovdet.so)");

  r = FindLibIn("", "", {});
  EXPECT_EQ(r.status().message(),
            "trov GPU library not found (pass -lib or set TROV_GPU_LIB; looked for )");
}

TEST(FindLibTest, SearchesBesideExecutableThenWorkingDirectory) {
  std::vector<std::string> dirs = SearchDirs();
  ASSERT_EQ(dirs.size(), 2u);
  EXPECT_EQ(dirs[0], fs::read_symlink("/proc/self/exe").parent_path().string());
  EXPECT_EQ(dirs[1], fs::current_path().string());

  TempDir t;
  const std::string lib = t.file("lib.so");
  {
    ScopedEnv env("TROV_GPU_LIB", lib);
    EXPECT_EQ(findLib("").value(), lib);
  }
  // From an empty working directory, with nothing beside the test binary.
  ScopedEnv env("TROV_GPU_LIB", "");
  TempDir work;
  fs::path before = fs::current_path();
  fs::current_path(work.path());
  common::Result<std::string> r = findLib("");
  fs::current_path(before);
  ASSERT_FALSE(fs::exists(dirs[0] + "/libtrovdet.so"));
  EXPECT_EQ(r.status().message(),
            "trov GPU library not found (pass -lib or set TROV_GPU_LIB; looked for " + dirs[0] +
                "/libtrovdet.so, " + work.path() + "/libtrovdet.so)");
}

TEST(ExistingFileTest, FollowsLinks) {
  TempDir t;
  const std::string dir = t.dir("d");
  fs::create_symlink(dir, t.path() + "/link-to-dir");
  fs::create_symlink(t.file("f"), t.path() + "/link-to-file");
  fs::create_symlink(t.path() + "/gone", t.path() + "/dangling");
  EXPECT_TRUE(existingFile(t.path() + "/link-to-file").ok());
  EXPECT_EQ(existingFile(t.path() + "/link-to-dir").message(), "is a directory");
  EXPECT_EQ(existingFile(t.path() + "/dangling").message(), "No such file or directory");
}

TEST(LoadNativeTest, BindsAllFive) {
  common::Result<native> lib = loadNative(TROVFAULT_LIB);
  ASSERT_TRUE(lib.ok()) << lib.status().message();
  EXPECT_NE(lib->dll, nullptr);
  EXPECT_NE(lib->count, nullptr);
  EXPECT_NE(lib->set, nullptr);
  EXPECT_NE(lib->name, nullptr);
  EXPECT_NE(lib->last, nullptr);
  EXPECT_NE(lib->factorFn, nullptr);
}

TEST(LoadNativeTest, Failures) {
  TempDir t;
  const std::string text = t.file("notalib.so", "not a shared object");
  std::string msg = loadNative(text).status().message();
  EXPECT_EQ(msg.rfind("LoadLibrary " + text + ": ", 0), 0u) << msg;
  EXPECT_GT(msg.size(), ("LoadLibrary " + text + ": ").size());

  // Binding stops at the first missing function, in the fixed order.
  msg = loadNative(TROVPARTIAL_LIB).status().message();
  EXPECT_EQ(msg.rfind("trov_last_error: ", 0), 0u) << msg;
  EXPECT_NE(msg.find("trov_last_error", 5), std::string::npos) << msg;  // the loader's text

  void* dll = loadNative(TROVFAULT_LIB)->dll;
  msg = findProc(dll, "trov_nope").status().message();
  EXPECT_EQ(msg.rfind("trov_nope: ", 0), 0u) << msg;
}

TEST(LoadNativeTest, BareNameLoadsTheFileInTheWorkingDirectory) {
  // Handed to the loader as it stands, a bare name would be looked up on the
  // system library path, where this file is not.
  TempDir t;
  fs::copy_file(TROVFAULT_LIB, t.path() + "/libtrovbare.so");
  fs::path before = fs::current_path();
  fs::current_path(t.path());
  common::Result<std::string> path = FindLibIn("libtrovbare.so", "", {});
  common::Result<native> lib = loadNative(*path);
  std::string loaded;
  Dl_info info;
  if (lib.ok() && dladdr(reinterpret_cast<void*>(lib->count), &info) != 0)
    loaded = fs::canonical(info.dli_fname);
  std::string msg = loadNative("libmissing.so").status().message();
  fs::current_path(before);

  ASSERT_TRUE(lib.ok()) << lib.status().message();
  EXPECT_EQ(loaded, fs::canonical(t.path() + "/libtrovbare.so"));
  EXPECT_EQ(msg.rfind("LoadLibrary libmissing.so: ", 0), 0u) << msg;
}

TEST(CstrTest, NullShortAndLong) {
  EXPECT_EQ(cstr(nullptr), "");
  EXPECT_EQ(cstr("boom"), "boom");
  std::string big(600, 'e');
  EXPECT_EQ(cstr(big.c_str()), std::string(511, 'e'));
}

// The wrappers against the fault library, scripted per case.
class NativeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::Result<native> r = loadNative(TROVFAULT_LIB);
    ASSERT_TRUE(r.ok()) << r.status().message();
    lib = *r;
    hooks = FaultHooks(lib.dll);
    hooks.reset();
  }
  native lib;
  FaultHooks hooks;
};

TEST_F(NativeTest, DeviceCount) {
  ScopedEnv count("TROVFAULT_COUNT", "2");
  EXPECT_EQ(lib.deviceCount().value(), 2);
  ScopedEnv zero("TROVFAULT_COUNT", "0");
  EXPECT_EQ(lib.deviceCount().value(), 0);
}

TEST_F(NativeTest, ErrorTexts) {
  ScopedEnv count("TROVFAULT_COUNT", "-1");
  EXPECT_EQ(lib.deviceCount().status().message(),
            "cuda device count: trovfault: device count failed");
  {
    ScopedEnv err("TROVFAULT_ERROR", "null");
    EXPECT_EQ(lib.deviceCount().status().message(), "cuda device count: ");
  }
  std::string want;
  for (int i = 0; i < 511; i++) want += static_cast<char>('a' + i % 26);
  ScopedEnv err("TROVFAULT_ERROR", "long");
  EXPECT_EQ(lib.deviceCount().status().message(), "cuda device count: " + want);
}

TEST_F(NativeTest, SetDevice) {
  EXPECT_TRUE(lib.setDevice(1).ok());
  EXPECT_EQ(hooks.selected(), 1);
  ScopedEnv fail("TROVFAULT_SET_FAIL", "1");
  EXPECT_EQ(lib.setDevice(3).message(), "cuda set device 3: trovfault: set device failed");
}

TEST_F(NativeTest, DeviceName) {
  EXPECT_EQ(lib.deviceName(0).value(), "trovfault");
  {
    ScopedEnv full("TROVFAULT_NAME_FULL", "1");
    EXPECT_EQ(lib.deviceName(0).value(), std::string(256, 'n'));
  }
  ScopedEnv fail("TROVFAULT_NAME_FAIL", "1");
  EXPECT_EQ(lib.deviceName(0).status().message(),
            "cuda device name: trovfault: device name failed");
}

TEST_F(NativeTest, Factor) {
  std::vector<std::uint8_t> hashes(2 * 32 + 31, 7);  // two whole hashes and a stray tail
  std::vector<double> diags(3 * 30, -1);
  std::vector<std::int32_t> signs(3, 9);

  EXPECT_TRUE(lib.factor({}, 0, {}, {}).ok());
  EXPECT_EQ(hooks.factorCalls(), 0);  // nothing to do: the library is not called

  struct Short {
    std::size_t hashBytes, diagCount, signCount;
  } shorts[] = {{31, 90, 3}, {64, 59, 2}, {64, 60, 1}};
  for (const Short& s : shorts) {
    EXPECT_EQ(lib.factor(std::span(hashes).first(s.hashBytes), 0,
                         std::span(diags).first(s.diagCount), std::span(signs).first(s.signCount))
                  .message(),
              "gpu: short factor buffers");
  }
  EXPECT_EQ(hooks.factorCalls(), 0);

  ASSERT_TRUE(lib.factor(hashes, 1, diags, signs).ok());
  EXPECT_EQ(hooks.factorCalls(), 1);
  EXPECT_EQ(hooks.lastUlvar(), 1);
  EXPECT_NE(signs[0], 9);
  EXPECT_NE(signs[1], 9);
  EXPECT_EQ(signs[2], 9);  // the tail of fewer than 32 bytes is no matrix
  EXPECT_NE(diags[59], -1);
  EXPECT_EQ(diags[60], -1);

  ScopedEnv fail("TROVFAULT_FAIL_FIRST", "5");
  EXPECT_EQ(lib.factor(hashes, 0, diags, signs).message(),
            "trov_factor_batch: trovfault: factor batch failed");
}

// Integer results are read from the low 32 bits of the returned word only.
Word HighBitsAndThree() { return 0xffffffff00000003u; }
Word MinusOne() { return 0x00000000ffffffffu; }
Word HighBitsOnly(Word) { return 0x100000000u; }
Word noText() { return 0; }

TEST(NativeWordTest, ReadsLow32BitsSigned) {
  native lib;
  lib.count = HighBitsAndThree;
  lib.set = HighBitsOnly;
  lib.last = noText;
  EXPECT_EQ(lib.deviceCount().value(), 3);
  EXPECT_TRUE(lib.setDevice(0).ok());
  lib.count = MinusOne;
  EXPECT_EQ(lib.deviceCount().status().message(), "cuda device count: ");
}

}  // namespace
}  // namespace gpu
