#include "brask/cmd/kortan-gpu/textf.h"

#include <cstdio>

namespace kortan {

std::string Textf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string out = VTextf(fmt, args);
  va_end(args);
  return out;
}

std::string VTextf(const char* fmt, va_list args) {
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, fmt, args);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, again);
    out.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return out;
}

}  // namespace kortan
