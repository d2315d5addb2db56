// A device library loaded at run time by its file path, with its five
// functions and the optional ones bound: what the default library forwards
// to, and what kortan-gpu-devices lists.
#pragma once

#include <cstdint>
#include <string>

#include "trovdet.h"

namespace trovdet::dispatch {

// A backend library's exports; the optional ones may be null.
struct Backend {
  std::string label;  // "CUDA", "OpenCL", "CPU"
  int64_t (*count)() = nullptr;
  int64_t (*set)(int64_t) = nullptr;
  int64_t (*name)(int64_t, uintptr_t, int64_t) = nullptr;
  int64_t (*last)() = nullptr;
  int64_t (*factor)(uintptr_t, int64_t, int64_t, uintptr_t, uintptr_t) = nullptr;
  int64_t (*search)(uintptr_t, int64_t, int64_t, uintptr_t, int64_t) = nullptr;
  int64_t (*info)(int64_t, uintptr_t, int64_t) = nullptr;
};

// The device library's file name: libtrovdet.so, or trovdet.dll on Windows.
extern const char kLibraryName[];

// `dir`/`sub`/<kLibraryName>: where a backend lives beside the default one.
std::string BackendPath(const std::string& dir, const std::string& sub);

// A backend library loaded from `path`. Absent (not built, or not
// installed) is no error: the backend is simply not there. A file that is
// there but does not load, or lacks one of the five functions, is.
struct Loaded {
  bool present = false;
  Backend backend;
  std::string error;
};
Loaded LoadBackend(const std::string& path, const std::string& label);

// The backend's last failure text (empty when it has none).
std::string LastErrorOf(const Backend& b);

}  // namespace trovdet::dispatch
