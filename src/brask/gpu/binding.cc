#include "brask/gpu/binding.h"

#include <cstdlib>
#include <cstring>

#include "common/platform/dynlib.h"
#include "common/platform/files.h"

namespace gpu {
namespace {

using common::Result;
using common::Status;

// Integer results stand in the low 32 bits of the returned word.
std::int32_t Low32(Word w) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(w)); }

Word addr(const void* p) { return static_cast<Word>(reinterpret_cast<std::uintptr_t>(p)); }

// The loader searches the system's library path for a bare name; "./" (or
// ".\\") keeps it on the file in the working directory that existingFile
// looked at.
std::string LoaderPath(const std::string& path) {
  if (!platform::HasDirectory(path)) return platform::JoinPath(".", path);
  return path;
}

// Binds the exported function `name` into `fn`.
template <typename Fn>
Status bind(void* dll, const char* name, Fn& fn) {
  Result<void*> p = findProc(dll, name);
  if (!p.ok()) return p.status();
  fn = reinterpret_cast<Fn>(*p);
  return Status();
}

}  // namespace

std::string cstr(const char* p) {
  if (p == nullptr) return "";
  return std::string(p, strnlen(p, maxErrorLen));
}

Status existingFile(const std::string& path) {
  const platform::FileStatus st = platform::StatFile(path);
  if (!st.exists) return Status::Error(st.error);
  if (!st.notRegular.empty()) return Status::Error(st.notRegular);
  return Status();
}

std::vector<std::string> SearchDirs() {
  std::vector<std::string> dirs;
  if (std::optional<std::string> exe = platform::ExecutablePath()) {
    dirs.push_back(platform::DirName(*exe));
  }
  if (std::optional<std::string> cwd = platform::WorkingDirectory()) dirs.push_back(*cwd);
  return dirs;
}

Result<std::string> FindLibIn(const std::string& path, const std::string& envValue,
                              const std::vector<std::string>& dirs) {
  if (!path.empty()) {
    Status st = existingFile(path);
    if (!st.ok()) return Status::Error("GPU library " + path + ": " + st.message());
    return path;
  }
  if (!envValue.empty()) {
    Status st = existingFile(envValue);
    if (!st.ok())
      return Status::Error(std::string(libEnvVar) + " " + envValue + ": " + st.message());
    return envValue;
  }
  std::string tried;
  for (const std::string& dir : dirs) {
    for (const std::string& name : libFileNames) {
      std::string candidate = platform::JoinPath(dir, name);
      if (!tried.empty()) tried += ", ";
      tried += candidate;
      if (existingFile(candidate).ok()) return candidate;
    }
  }
  return Status::Error("trov GPU library not found (pass -lib or set TROV_GPU_LIB; looked for " +
                       tried + ")");
}

Result<std::string> findLib(const std::string& path) {
  const char* env = std::getenv(libEnvVar);
  return FindLibIn(path, env ? env : "", SearchDirs());
}

Result<void*> findProc(void* dll, const std::string& name) {
  std::string error;
  void* p = platform::FindSymbol(dll, name.c_str(), &error);
  if (p == nullptr) return Status::Error(name + ": " + error);
  return p;
}

Result<native> loadNative(const std::string& path) {
  native lib;
  // Never closed: the library stays loaded for the life of the process,
  // also when binding fails below.
  std::string error;
  lib.dll = platform::OpenLibrary(LoaderPath(path), &error);
  if (lib.dll == nullptr) return Status::Error("LoadLibrary " + path + ": " + error);
  Status st = bind(lib.dll, "trov_device_count", lib.count);
  if (st.ok()) st = bind(lib.dll, "trov_set_device", lib.set);
  if (st.ok()) st = bind(lib.dll, "trov_device_name", lib.name);
  if (st.ok()) st = bind(lib.dll, "trov_last_error", lib.last);
  if (st.ok()) st = bind(lib.dll, "trov_factor_batch", lib.factorFn);
  if (!st.ok()) return st;
  // Optional: a library without it is used through the five.
  if (!bind(lib.dll, "trov_search_batch", lib.searchFn).ok()) lib.searchFn = nullptr;
  return lib;
}

std::string native::lastError() const {
  return cstr(reinterpret_cast<const char*>(static_cast<std::uintptr_t>(last())));
}

Result<std::int64_t> native::deviceCount() const {
  std::int32_t n = Low32(count());
  if (n < 0) return Status::Error("cuda device count: " + lastError());
  return static_cast<std::int64_t>(n);
}

Status native::setDevice(std::int64_t index) const {
  if (Low32(set(static_cast<Word>(index))) != 0)
    return Status::Error("cuda set device " + std::to_string(index) + ": " + lastError());
  return Status();
}

Result<std::string> native::deviceName(std::int64_t index) const {
  char buf[deviceNameLen] = {};
  if (Low32(name(static_cast<Word>(index), addr(buf), deviceNameLen)) != 0)
    return Status::Error("cuda device name: " + lastError());
  return std::string(buf, strnlen(buf, deviceNameLen));
}

Status native::factor(std::span<const std::uint8_t> hashes, std::int64_t ulvar,
                      std::span<double> diags, std::span<std::int32_t> signs) const {
  if (hashes.empty()) return Status();
  std::size_t n = hashes.size() / hashLen;
  if (n == 0 || diags.size() < pivotsPerMatrix * n || signs.size() < n)
    return Status::Error("gpu: short factor buffers");
  Word rc = factorFn(addr(hashes.data()), n, static_cast<Word>(ulvar), addr(diags.data()),
                     addr(signs.data()));
  if (Low32(rc) != 0) return Status::Error("trov_factor_batch: " + lastError());
  return Status();
}

Result<std::int64_t> native::search(const trov_search_job& job, std::uint64_t start,
                                    std::int64_t count, std::span<trov_candidate> cands) const {
  if (count == 0) return std::int64_t{0};
  if (searchFn == nullptr) return Status::Error("trov_search_batch: not in the library");
  Word rc = searchFn(addr(&job), static_cast<Word>(start), static_cast<Word>(count),
                     addr(cands.data()), static_cast<Word>(cands.size()));
  std::int32_t found = Low32(rc);
  if (found < 0) return Status::Error("trov_search_batch: " + lastError());
  return static_cast<std::int64_t>(found);
}

}  // namespace gpu
