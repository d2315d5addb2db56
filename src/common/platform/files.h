// The file system and the process's place in it: file status, the running
// executable's path, the working directory, joining paths, and the machine's
// host name, with one contract on Linux and Windows.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The status of the file at `path`, following links.
struct FileStatus {
  bool exists = false;     // the status could be read
  bool directory = false;  // it is a directory
  // Empty for a regular file; otherwise what it is, as "is a directory" or
  // "is a named pipe": a loader handed a pipe or a device would wait on it
  // for ever rather than fail.
  std::string notRegular;
  std::string error;  // the system's text when it could not be read
};
FileStatus StatFile(const std::string& path);

// The full path of the running executable, when the system tells it.
std::optional<std::string> ExecutablePath();

// The current working directory, when it can be read.
std::optional<std::string> WorkingDirectory();

// The directory part of `path` ("." when there is none). Windows also takes
// "\" as a separator.
std::string DirName(const std::string& path);

// `dir` and `name` joined with the system's separator ("/", or "\" on
// Windows), without doubling one that `dir` already ends with.
std::string JoinPath(const std::string& dir, const std::string& name);

// Whether `path` names a directory part (holds a separator), so the loader
// takes it as a path and not as a name to search for.
bool HasDirectory(const std::string& path);

// The machine's host name; empty when it cannot be read.
std::string HostName();

}  // namespace platform
