#include "last_error.h"

#include <cstring>

namespace trovdet {
namespace {

// Plain bytes, not a std::string: a thread_local with a destructor would run
// it when the thread ends, and inside a Windows DLL that happens after the
// thread's storage is already freed. Longer texts are cut at a character
// boundary.
constexpr size_t kTextRoom = 2048;
thread_local char lastText[kTextRoom];
thread_local bool failed = false;

// The longest prefix of `text` within `room` bytes that does not end inside
// a UTF-8 sequence.
size_t FittingPrefix(const std::string& text, size_t room) {
  if (text.size() <= room) return text.size();
  size_t n = room;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
  return n;
}

}  // namespace

void ClearError() { failed = false; }

int64_t fail(std::string message) {
  const size_t n = FittingPrefix(message, kTextRoom - 1);
  std::memcpy(lastText, message.data(), n);
  lastText[n] = '\0';
  failed = true;
  return -1;
}

int64_t ErrorAddress() {
  return failed ? static_cast<int64_t>(reinterpret_cast<uintptr_t>(lastText)) : 0;
}

}  // namespace trovdet
