#include "common/platform/process.h"

#ifdef _WIN32
#include <windows.h>
#endif
#include <unistd.h>

namespace platform {

void EndProcessNow(int status) {
#ifdef _WIN32
  // A failure ends at once: _exit still runs ExitProcess, which detaches
  // every DLL, and a device library that has just failed is not asked to run
  // any more code. TerminateProcess on the process itself does not return.
  // A normal end takes the usual exit (the device libraries hold nothing that
  // detaching could trip on), which also hands the code to every kind of
  // parent: under wine a process that terminates itself can look killed by a
  // signal to its Unix parent.
  if (status != 0) TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
#endif
  _exit(status);
}

}  // namespace platform
