// Loading a shared library (a .so on Linux, a DLL on Windows) at run time and
// finding its exported functions: the one place that knows the platform's
// loader, used by the program to load the device library and by the device
// library to load a GPU driver. Libraries are never unloaded.
#pragma once

#include <string>

namespace platform {

// Loads the library `path` (a file path, or a bare name that the platform's
// loader searches for in its usual places). Returns its handle, or null with
// the loader's own message in *error.
void* OpenLibrary(const std::string& path, std::string* error);

// Returns the address of the exported `name` in `library`, or null with the
// loader's own message in *error.
void* FindSymbol(void* library, const char* name, std::string* error);

// The file path of the loaded library (or program) that holds `address`,
// or empty when the loader cannot tell.
std::string LibraryPathOf(const void* address);

}  // namespace platform
