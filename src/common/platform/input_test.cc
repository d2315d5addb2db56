#include "common/platform/input.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <string>

namespace platform {
namespace {

// A pipe whose write end the test fills and closes.
struct Pipe {
  int fds[2];
  Pipe() {
#ifdef _WIN32
    _pipe(fds, 1 << 16, _O_BINARY);
#else
    EXPECT_EQ(pipe(fds), 0);
#endif
  }
  void Write(const std::string& s) { EXPECT_TRUE(WriteWhole(fds[1], s.data(), s.size())); }
  void CloseWrite() {
#ifdef _WIN32
    _close(fds[1]);
#else
    close(fds[1]);
#endif
  }
};

TEST(LineReaderTest, LinesThenTheUnfinishedRestAtTheEnd) {
  Pipe p;
  p.Write("stop\r\n\nfirst");
  p.Write(" half\nrest");
  p.CloseWrite();
  LineReader r(p.fds[0]);
  std::string line;
  ASSERT_TRUE(r.Next(&line));
  EXPECT_EQ(line, "stop\r\n");
  ASSERT_TRUE(r.Next(&line));
  EXPECT_EQ(line, "\n");
  ASSERT_TRUE(r.Next(&line));
  EXPECT_EQ(line, "first half\n");
  EXPECT_FALSE(r.Next(&line));
  EXPECT_EQ(line, "rest");
  EXPECT_FALSE(r.Next(&line));
  EXPECT_EQ(line, "");
}

TEST(LineReaderTest, ALongLineArrivesWhole) {
  Pipe p;
  const std::string longLine = std::string(20000, 'x') + "\n";
  p.Write(longLine);
  p.CloseWrite();
  LineReader r(p.fds[0]);
  std::string line;
  ASSERT_TRUE(r.Next(&line));
  EXPECT_EQ(line, longLine);
}

}  // namespace
}  // namespace platform
