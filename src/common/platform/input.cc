#include "common/platform/input.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <cerrno>

namespace platform {

#ifdef _WIN32
// The descriptor's system handle, read and written without the C runtime's
// text mode (which would split a write and turn "\n" into "\r\n").
static HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

long LineReader::read(char* buf, size_t n) {
  for (;;) {
    DWORD got = 0;
    SetLastError(0);
    if (ReadFile(HandleOf(fd_), buf, static_cast<DWORD>(n), &got, nullptr)) {
      // Ctrl+C at a console prompt ends the read with nothing and this
      // error: an interrupt, which the stop events deliver, not the end of
      // input.
      if (got == 0 && GetLastError() == ERROR_OPERATION_ABORTED) continue;
      return static_cast<long>(got);
    }
    const DWORD err = GetLastError();
    if (err == ERROR_OPERATION_ABORTED) continue;
    if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return 0;  // writer gone: the end
    return -1;
  }
}

bool WriteWhole(int fd, const char* p, size_t n) {
  HANDLE h = HandleOf(fd);
  while (n > 0) {
    DWORD wrote = 0;
    if (!WriteFile(h, p, static_cast<DWORD>(n), &wrote, nullptr) || wrote == 0) return false;
    p += wrote;
    n -= wrote;
  }
  return true;
}

// Windows has no SIGPIPE: a write to a closed pipe just fails.
void IgnoreBrokenPipes() {}

void KeepStandardDescriptorsOpen() {}
#else
long LineReader::read(char* buf, size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd_, buf, n);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    return static_cast<long>(got);
  }
}

void KeepStandardDescriptorsOpen() {
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one, as every lower one is open.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

void IgnoreBrokenPipes() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);
}

bool WriteWhole(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}
#endif

bool LineReader::Next(std::string* line) {
  for (;;) {
    const size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      line->assign(pending_, 0, nl + 1);
      pending_.erase(0, nl + 1);
      return true;
    }
    char buf[4096];
    const long n = read(buf, sizeof buf);
    if (n <= 0) {
      *line = std::move(pending_);
      pending_.clear();
      return false;
    }
    pending_.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace platform
