// Ending the process at once.
#pragma once

namespace platform {

// Ends the process with `status` at once, without clean-up: no exit
// handlers, no static destructors, and on Windows no DLL detach either
// (the device library's threads may be in the middle of a call).
[[noreturn]] void EndProcessNow(int status);

}  // namespace platform
