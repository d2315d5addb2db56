// The per-thread text of the last failure, shared by every backend. Each
// exported function except trov_last_error starts by clearing it, so the
// text read after a failure stays valid until the thread's next call.
#pragma once

#include <cstdint>
#include <string>

namespace trovdet {

// Forgets the calling thread's last failure.
void clearError();

// Records `message` as the calling thread's last failure and returns -1,
// the failure code of every exported function.
int64_t fail(std::string message);

// The address of the calling thread's failure text, or 0 when there is none.
int64_t errorAddress();

}  // namespace trovdet
