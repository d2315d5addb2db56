// The operating system's own text for an error number, as the platform layer
// puts it in its messages.
#pragma once

#include <string>
#include <string_view>

namespace platform {

#ifdef _WIN32
// FormatMessage's text for a Windows or Winsock error code, tidied as
// TidySystemText does with `subject` for its inserts.
std::string SystemErrorText(unsigned long code, std::string_view subject = {});
#endif

// A system message as FormatMessage gives it with its inserts unfilled, made
// fit to stand inside a line of ours: each insert ("%1", "%2!s!", ...) filled
// with `subject` (the file or name the failure is about) or, without one,
// dropped with the space before it; the escapes "%%", "%n", "%." and the
// like turned into what they stand for, "%0" ending the text; the trailing
// line break and the final stop removed ("Host not found.\r\n" becomes
// "Host not found", so "...; reconnecting" follows it cleanly).
std::string TidySystemText(std::string_view raw, std::string_view subject);

// strerror's text for an errno value, with a lower-case first letter
// ("connection refused").
std::string ErrnoText(int err);

}  // namespace platform
