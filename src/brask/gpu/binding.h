// Binding of the native device library: finding the library file, loading
// it, binding its five exported functions by name (and the optional search
// when the library exports it), and thin wrappers that
// turn each return code into an error carrying the library's own text.
// Every call of a bound function must come from one thread (the device
// thread); `native` has no lock.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/status.h"
#include "trovdet.h"

namespace gpu {

// One machine word: every argument and every result of the library's
// functions is passed as one.
using Word = std::uint64_t;

// The environment variable that names the library file.
inline constexpr char libEnvVar[] = "TROV_GPU_LIB";

// The file names looked for beside the executable and in the working
// directory, in order.
#if defined(_WIN32)
inline const std::vector<std::string> libFileNames = {"trovdet.dll"};
#else
inline const std::vector<std::string> libFileNames = {"libtrovdet.so"};
#endif

// Size of the buffer that receives a device name.
inline constexpr std::size_t deviceNameLen = 256;
// Longest error text read from the library.
inline constexpr std::size_t maxErrorLen = 511;
// Per matrix of a batch: input hash bytes and output pivots.
inline constexpr std::size_t hashLen = 32;
inline constexpr std::size_t pivotsPerMatrix = 30;

// The bound library. Exists only when all five functions were found; the
// library is never unloaded. The search is bound when exported, else null.
struct native {
  void* dll = nullptr;
  Word (*count)() = nullptr;                                 // trov_device_count
  Word (*set)(Word) = nullptr;                               // trov_set_device
  Word (*name)(Word, Word, Word) = nullptr;                  // trov_device_name
  Word (*last)() = nullptr;                                  // trov_last_error
  Word (*factorFn)(Word, Word, Word, Word, Word) = nullptr;  // trov_factor_batch
  Word (*searchFn)(Word, Word, Word, Word, Word) = nullptr;  // trov_search_batch, optional

  // The number of devices, 0 or more.
  common::Result<std::int64_t> deviceCount() const;
  // Selects the device for every later call from this thread.
  common::Status setDevice(std::int64_t index) const;
  // The device's name: the bytes before the first zero, or all 256.
  common::Result<std::string> deviceName(std::int64_t index) const;
  // The library's text for its last failure; empty when it has none.
  std::string lastError() const;
  // Builds and factorises one matrix per 32 bytes of `hashes` in era
  // `ulvar` (0 or 1), writing 30 pivots each to `diags` and a swap sign
  // each to `signs`. No hashes: returns at once without calling the library.
  common::Status factor(std::span<const std::uint8_t> hashes, std::int64_t ulvar,
                        std::span<double> diags, std::span<std::int32_t> signs) const;
  // Whether the library has the search.
  bool HasSearch() const { return searchFn != nullptr; }
  // Searches `count` nonces from `start` with `job` (trov_search_batch's
  // contract), writing up to cands.size() candidates; returns how many it
  // found, which may be more. Needs HasSearch(). No nonces: returns 0 at
  // once without calling the library.
  common::Result<std::int64_t> search(const trov_search_job& job, std::uint64_t start,
                                      std::int64_t count, std::span<trov_candidate> cands) const;
};

// The text at `p` up to its first zero byte, at most 511 bytes; "" for null.
std::string cstr(const char* p);

// Ok when `path` exists (links followed) and is a regular file: not a
// directory, and not a pipe or device that loading would wait on.
common::Status existingFile(const std::string& path);

// The directories searched for the library when no path is given: the
// running executable's, then the working directory (each when known).
std::vector<std::string> SearchDirs();

// findLib with its surroundings given: `envValue` stands for TROV_GPU_LIB
// (empty = unset) and `dirs` for SearchDirs().
common::Result<std::string> FindLibIn(const std::string& path, const std::string& envValue,
                                      const std::vector<std::string>& dirs);

// The library path: `path` when not empty, else TROV_GPU_LIB when set, else
// the first candidate file beside the executable or in the working directory.
common::Result<std::string> findLib(const std::string& path);

// The exported function `name` of the loaded library `dll`.
common::Result<void*> findProc(void* dll, const std::string& name);

// Loads the library at `path` and binds its five functions, and the search
// when it has one. A path without
// a directory part means the file in the working directory, as checked by
// existingFile, never a search of the system library path.
common::Result<native> loadNative(const std::string& path);

}  // namespace gpu
