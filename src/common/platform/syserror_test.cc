#include "common/platform/syserror.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Texts as FormatMessage gives them with FORMAT_MESSAGE_IGNORE_INSERTS.
TEST(SyserrorTest, SystemTextsFitInsideOurLines) {
  const struct {
    const char* raw;
    const char* subject;
    const char* want;
  } cases[] = {
      {"Host not found.\r\n", "", "Host not found"},
      {"The system cannot find the file specified.\r\n", "",
       "The system cannot find the file specified"},
      {"Bad EXE format for %1.\r\n", "C:\\rig\\trovdet.dll",
       "Bad EXE format for C:\\rig\\trovdet.dll"},
      {"Bad EXE format for %1.\r\n", "", "Bad EXE format for"},
      {"%1 is not a valid Win32 application.\r\n", "", "is not a valid Win32 application"},
      {"%1!s! and %12 failed.", "x", "x and x failed"},
      {"Line one.%nLine two.%0 never shown", "", "Line one. Line two"},
      {"100%% done%. Really%!", "", "100% done. Really!"},
      {"No stop at the end\r\n", "", "No stop at the end"},
      {"Ends in a lone %", "", "Ends in a lone %"},
      {"", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TidySystemText(c.raw, c.subject), c.want) << c.raw;
}

}  // namespace
}  // namespace platform
