#include "common/platform/process.h"

#ifdef _WIN32
#include <windows.h>
#endif
#include <unistd.h>

namespace platform {

void EndProcessNow(int status) {
#ifdef _WIN32
  // _exit still runs ExitProcess, which detaches every DLL: their static
  // destructors and thread-key clean-up would run under threads that are
  // still working. TerminateProcess on the process itself does not return.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
#endif
  _exit(status);
}

}  // namespace platform
