#include "common/platform/dynlib.h"

#include "common/platform/syserror.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace platform {
namespace {

#ifdef _WIN32
// The loader's messages name the file or function in an insert.
std::string LastSystemError(std::string_view subject) {
  return SystemErrorText(GetLastError(), subject);
}
#else
std::string lastLoaderError() {
  const char* e = dlerror();
  return e != nullptr ? e : "unknown loader error";
}
#endif

}  // namespace

void* OpenLibrary(const std::string& path, std::string* error) {
#ifdef _WIN32
  HMODULE lib = LoadLibraryA(path.c_str());
  if (lib == nullptr) *error = LastSystemError(path);
  return reinterpret_cast<void*>(lib);
#else
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) *error = lastLoaderError();
  return lib;
#endif
}

void* FindSymbol(void* library, const char* name, std::string* error) {
#ifdef _WIN32
  FARPROC p = GetProcAddress(static_cast<HMODULE>(library), name);
  if (p == nullptr) *error = LastSystemError(name);
  return reinterpret_cast<void*>(p);
#else
  dlerror();  // a null symbol is only an error when dlerror says so
  void* p = dlsym(library, name);
  if (p == nullptr) *error = lastLoaderError();
  return p;
#endif
}

std::string LibraryPathOf(const void* address) {
#ifdef _WIN32
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCSTR>(address), &module))
    return "";
  char path[MAX_PATH + 1];
  const DWORD n = GetModuleFileNameA(module, path, sizeof path);
  return n == 0 || n >= sizeof path ? "" : std::string(path, n);
#else
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "";
  return info.dli_fname;
#endif
}

}  // namespace platform
