#include "common/platform/files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/platform/syserror.h"

namespace platform {

#ifdef _WIN32
namespace {
constexpr const char* kSeparators = "/\\";
constexpr char kSeparator = '\\';
}  // namespace

FileStatus StatFile(const std::string& path) {
  FileStatus st;
  // GetFileAttributesEx follows links (reparse points) to the target's
  // attributes for a plain file query, and gives the system's error text.
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
    st.error = SystemErrorText(GetLastError(), path);
    return st;
  }
  st.exists = true;
  st.directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (st.directory) {
    st.notRegular = "is a directory";
  } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) {
    st.notRegular = "is a device";
  }
  return st;
}

std::optional<std::string> ExecutablePath() {
  std::vector<char> buf(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::nullopt;
    if (n < buf.size()) return std::string(buf.data(), n);
    buf.resize(buf.size() * 2);  // cut off: try a longer buffer
    if (buf.size() > 65536) return std::nullopt;
  }
}

std::optional<std::string> WorkingDirectory() {
  const DWORD n = GetCurrentDirectoryA(0, nullptr);
  if (n == 0) return std::nullopt;
  std::string dir(n, '\0');
  const DWORD got = GetCurrentDirectoryA(n, dir.data());
  if (got == 0 || got >= n) return std::nullopt;
  dir.resize(got);
  return dir;
}

std::string HostName() {
  char buf[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD n = sizeof buf;
  if (!GetComputerNameA(buf, &n)) return "";
  return std::string(buf, n);
}
#else
namespace {
constexpr const char* kSeparators = "/";
constexpr char kSeparator = '/';
}  // namespace

FileStatus StatFile(const std::string& path) {
  FileStatus st;
  struct stat s;
  if (stat(path.c_str(), &s) != 0) {
    st.error = std::strerror(errno);
    return st;
  }
  st.exists = true;
  st.directory = S_ISDIR(s.st_mode);
  if (st.directory) {
    st.notRegular = "is a directory";
  } else if (S_ISFIFO(s.st_mode)) {
    st.notRegular = "is a named pipe";
  } else if (S_ISSOCK(s.st_mode)) {
    st.notRegular = "is a socket";
  } else if (S_ISCHR(s.st_mode)) {
    st.notRegular = "is a character device";
  } else if (S_ISBLK(s.st_mode)) {
    st.notRegular = "is a block device";
  } else if (!S_ISREG(s.st_mode)) {
    st.notRegular = "is not a regular file";
  }
  return st;
}

std::optional<std::string> ExecutablePath() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

std::optional<std::string> WorkingDirectory() {
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

std::string HostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}
#endif

std::string DirName(const std::string& path) {
  const size_t sep = path.find_last_of(kSeparators);
  if (sep == std::string::npos) return ".";
  if (sep == 0) return path.substr(0, 1);
#ifdef _WIN32
  if (sep == 2 && path[1] == ':') return path.substr(0, 3);  // "C:\"
#endif
  return path.substr(0, sep);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (!dir.empty() && std::strchr(kSeparators, dir.back()) != nullptr) return dir + name;
  return dir + kSeparator + name;
}

bool HasDirectory(const std::string& path) {
  return path.find_first_of(kSeparators) != std::string::npos;
}

}  // namespace platform
