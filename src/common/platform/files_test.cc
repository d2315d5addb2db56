#include "common/platform/files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace platform {
namespace {

TEST(FilesTest, StatusTellsFilesDirectoriesAndMissingPathsApart) {
  const std::string dir = *WorkingDirectory();
  const std::string file = JoinPath(dir, "files_test_probe.txt");
  std::ofstream(file) << "x";
  FileStatus f = StatFile(file);
  EXPECT_TRUE(f.exists);
  EXPECT_FALSE(f.directory);
  FileStatus d = StatFile(dir);
  EXPECT_TRUE(d.exists);
  EXPECT_TRUE(d.directory);
  FileStatus m = StatFile(JoinPath(dir, "no-such-file-here"));
  EXPECT_FALSE(m.exists);
  EXPECT_FALSE(m.error.empty());
  std::remove(file.c_str());
}

TEST(FilesTest, TheExecutableAndItsDirectory) {
  std::optional<std::string> exe = ExecutablePath();
  ASSERT_TRUE(exe.has_value());
  EXPECT_NE(exe->find("platform_test"), std::string::npos) << *exe;
  EXPECT_TRUE(StatFile(*exe).exists);
  EXPECT_TRUE(StatFile(DirName(*exe)).directory);
  EXPECT_FALSE(HostName().empty());
}

TEST(FilesTest, PathsJoinAndSplitWithTheSystemsSeparator) {
#ifdef _WIN32
  EXPECT_EQ(JoinPath("C:\\kortan", "trovdet.dll"), "C:\\kortan\\trovdet.dll");
  EXPECT_EQ(JoinPath("C:\\", "trovdet.dll"), "C:\\trovdet.dll");
  EXPECT_EQ(JoinPath("C:/kortan/", "trovdet.dll"), "C:/kortan/trovdet.dll");
  EXPECT_EQ(DirName("C:\\kortan\\kortan-gpu.exe"), "C:\\kortan");
  EXPECT_EQ(DirName("C:\\kortan-gpu.exe"), "C:\\");
  EXPECT_EQ(DirName("build/kortan-gpu.exe"), "build");
  EXPECT_TRUE(HasDirectory("sub\\trovdet.dll"));
#else
  EXPECT_EQ(JoinPath("/opt/kortan", "libtrovdet.so"), "/opt/kortan/libtrovdet.so");
  EXPECT_EQ(JoinPath("/", "libtrovdet.so"), "/libtrovdet.so");
  EXPECT_EQ(DirName("/opt/kortan/kortan-gpu"), "/opt/kortan");
  EXPECT_EQ(DirName("/kortan-gpu"), "/");
  EXPECT_FALSE(HasDirectory("sub\\libtrovdet.so"));
#endif
  EXPECT_EQ(DirName("kortan-gpu"), ".");
  EXPECT_TRUE(HasDirectory("sub/lib"));
  EXPECT_FALSE(HasDirectory("lib"));
}

}  // namespace
}  // namespace platform
