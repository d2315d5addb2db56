#include "default/backend.h"

#include "common/platform/dynlib.h"
#include "common/platform/files.h"

namespace trovdet::dispatch {
namespace {

template <class F>
void bind(void* lib, const char* name, F& fn) {
  std::string ignored;
  fn = reinterpret_cast<F>(platform::FindSymbol(lib, name, &ignored));
}

}  // namespace

#ifdef _WIN32
const char kLibraryName[] = "trovdet.dll";
#else
const char kLibraryName[] = "libtrovdet.so";
#endif

std::string BackendPath(const std::string& dir, const std::string& sub) {
  return platform::JoinPath(platform::JoinPath(dir, sub), kLibraryName);
}

Loaded LoadBackend(const std::string& path, const std::string& label) {
  Loaded out;
  const platform::FileStatus st = platform::StatFile(path);
  if (!st.exists || st.directory) return out;
  out.present = true;
  std::string error;
  void* lib = platform::OpenLibrary(path, &error);
  if (lib == nullptr) {
    out.error = label + " backend " + path + ": " + error;
    return out;
  }
  Backend& b = out.backend;
  b.label = label;
  bind(lib, "trov_device_count", b.count);
  bind(lib, "trov_set_device", b.set);
  bind(lib, "trov_device_name", b.name);
  bind(lib, "trov_last_error", b.last);
  bind(lib, "trov_factor_batch", b.factor);
  bind(lib, "trov_search_batch", b.search);
  bind(lib, "trov_device_info", b.info);
  if (!b.count || !b.set || !b.name || !b.last || !b.factor)
    out.error = label + " backend " + path + ": not a device library (an export is missing)";
  return out;
}

std::string LastErrorOf(const Backend& b) {
  const auto* text = reinterpret_cast<const char*>(static_cast<uintptr_t>(b.last()));
  if (text == nullptr) return "";
  size_t n = 0;
  while (n < 511 && text[n] != '\0') n++;
  return std::string(text, n);
}

}  // namespace trovdet::dispatch
