// The per-thread text of the last failure, shared by every backend. Each
// exported function except trov_last_error starts by clearing it, so the
// text read after a failure stays valid until the thread's next call.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace trovdet {

// Forgets the calling thread's last failure.
void ClearError();

// Records `message` as the calling thread's last failure and returns -1,
// the failure code of every exported function.
int64_t fail(std::string message);

// The address of the calling thread's failure text, or 0 when there is none.
int64_t ErrorAddress();

// Runs an exported function's body after clearing the thread's failure; a
// C++ exception never leaves the library but becomes a failure of `fn`.
template <class F>
int64_t guarded(const char* fn, F&& body) {
  ClearError();
  try {
    return body();
  } catch (const std::exception& e) {
    return fail(std::string(fn) + ": " + e.what());
  } catch (...) {
    return fail(std::string(fn) + ": unknown failure");
  }
}

}  // namespace trovdet
