#include "common/platform/syserror.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstring>

namespace platform {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string TidySystemText(std::string_view raw, std::string_view subject) {
  std::string out;
  for (size_t i = 0; i < raw.size(); i++) {
    if (raw[i] != '%' || i + 1 == raw.size()) {
      out += raw[i];
      continue;
    }
    const char next = raw[++i];
    if (next == '0') break;
    if (IsDigit(next)) {
      // An insert: up to two digits, then an optional "!format!".
      if (i + 1 < raw.size() && IsDigit(raw[i + 1])) i++;
      if (i + 1 < raw.size() && raw[i + 1] == '!') {
        const size_t close = raw.find('!', i + 2);
        if (close != std::string_view::npos) i = close;
      }
      if (!subject.empty()) {
        out += subject;
      } else if (!out.empty() && out.back() == ' ') {
        out.pop_back();
      } else if (i + 1 < raw.size() && raw[i + 1] == ' ') {
        i++;
      }
    } else if (next == 'n' || next == 'r' || next == 't' || next == 'b') {
      out += ' ';  // a line break, tab or blank
    } else {
      out += next;  // "%%", "%.", "%!", "% ", "%\": the character itself
    }
  }
  // Line breaks inside become spaces; the end loses its break and its stop.
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  if (!out.empty() && out.back() == '.') out.pop_back();
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

#ifdef _WIN32
std::string SystemErrorText(unsigned long code, std::string_view subject) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = n > 0 ? TidySystemText(std::string_view(text, n), subject) : "";
  if (text != nullptr) LocalFree(text);
  return message.empty() ? "error " + std::to_string(code) : message;
}
#endif

std::string ErrnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

}  // namespace platform
