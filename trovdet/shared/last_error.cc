#include "last_error.h"

#include <utility>

namespace trovdet {
namespace {

thread_local std::string lastText;
thread_local bool failed = false;

}  // namespace

void ClearError() { failed = false; }

int64_t fail(std::string message) {
  lastText = std::move(message);
  failed = true;
  return -1;
}

int64_t ErrorAddress() {
  return failed ? static_cast<int64_t>(reinterpret_cast<uintptr_t>(lastText.c_str())) : 0;
}

}  // namespace trovdet
