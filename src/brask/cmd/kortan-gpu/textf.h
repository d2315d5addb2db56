// printf-style formatting into a string, for lines that are built whole
// before their single write.
// Depends on the standard library only.
#pragma once

#include <cstdarg>
#include <string>

namespace kortan {

// The printf-formatted text.
std::string Textf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Textf with the values as a va_list.
std::string VTextf(const char* fmt, va_list args);

}  // namespace kortan
