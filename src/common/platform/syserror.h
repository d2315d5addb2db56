// The operating system's own text for an error number, as the platform layer
// puts it in its messages.
#pragma once

#include <string>

namespace platform {

#ifdef _WIN32
// FormatMessage's text for a Windows or Winsock error code, without the
// trailing line break.
std::string SystemErrorText(unsigned long code);
#endif

// strerror's text for an errno value, with a lower-case first letter
// ("connection refused").
std::string ErrnoText(int err);

}  // namespace platform
