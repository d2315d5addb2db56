#include "common/platform/socket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "common/platform/syserror.h"

namespace platform {
namespace {

using Clock = TcpSocket::Clock;

#ifdef _WIN32
using Native = SOCKET;
constexpr Native kInvalid = INVALID_SOCKET;
int lastError() { return WSAGetLastError(); }
std::string errorText(int err) { return SystemErrorText(static_cast<unsigned long>(err)); }
bool WouldBlock(int err) { return err == WSAEWOULDBLOCK || err == WSAEINPROGRESS; }
bool interrupted(int err) { return err == WSAEINTR; }
void CloseNative(Native s) { closesocket(s); }

// Winsock needs starting once per process; it stays up until the end.
void StartNetworking() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

// select() in slices: Windows does not reliably wake a select when another
// thread shuts the socket down, so the closed flag is looked at between
// slices.
constexpr long long kSliceMs = 100;

enum class Ready { kYes, kDeadline, kClosed, kError };

Ready WaitReady(Native s, bool write, Clock::time_point deadline, const std::atomic<bool>* closed) {
  for (;;) {
    if (closed != nullptr && closed->load()) return Ready::kClosed;
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return Ready::kDeadline;
    long long ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    ms = std::min(ms, kSliceMs);
    fd_set fds, errs;
    FD_ZERO(&fds);
    FD_ZERO(&errs);
    FD_SET(s, &fds);
    FD_SET(s, &errs);  // a failed connect shows here
    timeval tv{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
    const int r = select(0, write ? nullptr : &fds, write ? &fds : nullptr, &errs, &tv);
    if (r > 0) return FD_ISSET(s, &errs) ? Ready::kError : Ready::kYes;
    if (r < 0) return Ready::kError;
  }
}
#else
using Native = int;
constexpr Native kInvalid = -1;
int lastError() { return errno; }
std::string errorText(int err) { return ErrnoText(err); }
bool WouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINPROGRESS; }
bool interrupted(int err) { return err == EINTR; }
void CloseNative(Native s) { ::close(s); }
void StartNetworking() {}

enum class Ready { kYes, kDeadline, kClosed, kError };

// A shutdown from another thread wakes poll, so one wait covers the time.
Ready WaitReady(Native s, bool write, Clock::time_point deadline, const std::atomic<bool>*) {
  for (;;) {
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return Ready::kDeadline;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd p{s, static_cast<short>(write ? POLLOUT : POLLIN), 0};
    int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(ms, 1 << 30)));
    if (r > 0) return Ready::kYes;
  }
}
#endif

Native native(std::uintptr_t h) { return static_cast<Native>(h); }

bool SetNonBlocking(Native s) {
#ifdef _WIN32
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
#else
  (void)s;
  return true;  // made non-blocking at creation
#endif
}

Native OpenSocket(int family, int protocol) {
#ifdef _WIN32
  return ::socket(family, SOCK_STREAM, protocol);
#else
  return ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
#endif
}

std::string SockName(const sockaddr_storage& a) {
  char host[INET6_ADDRSTRLEN] = "?";
  if (a.ss_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(&a);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
  }
  auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a);
  inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
  return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6->sin6_port));
}

std::string ConnLabel(Native s) {
  sockaddr_storage local{}, remote{};
  socklen_t n1 = sizeof local, n2 = sizeof remote;
  getsockname(s, reinterpret_cast<sockaddr*>(&local), &n1);
  getpeername(s, reinterpret_cast<sockaddr*>(&remote), &n2);
  return SockName(local) + "->" + SockName(remote);
}

// Connects one socket to `ai`; the socket on success, kInvalid with *error
// set otherwise.
Native ConnectOne(const addrinfo* ai, Clock::time_point deadline, SocketError* error) {
  Native s = OpenSocket(ai->ai_family, ai->ai_protocol);
  if (s == kInvalid || !SetNonBlocking(s)) {
    *error = {SocketError::kSystem, errorText(lastError())};
    if (s != kInvalid) CloseNative(s);
    return kInvalid;
  }
  int r;
  do {
    r = ::connect(s, ai->ai_addr, static_cast<socklen_t>(ai->ai_addrlen));
  } while (r != 0 && interrupted(lastError()));
  if (r != 0 && !WouldBlock(lastError())) {
    *error = {SocketError::kSystem, errorText(lastError())};
    CloseNative(s);
    return kInvalid;
  }
  if (r != 0) {
    const Ready ready = WaitReady(s, true, deadline, nullptr);
    if (ready == Ready::kDeadline) {
      *error = {SocketError::kTimeout, ""};
      CloseNative(s);
      return kInvalid;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
      err = lastError();
    if (err != 0) {
      *error = {SocketError::kSystem, errorText(err)};
      CloseNative(s);
      return kInvalid;
    }
  }
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return s;
}

}  // namespace

std::unique_ptr<TcpSocket> TcpSocket::Connect(const std::string& host, const std::string& port,
                                              Clock::time_point deadline, SocketError* error) {
  StartNetworking();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int gai = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &list);
  if (gai != 0) {
#ifdef _WIN32
    *error = {SocketError::kLookup, errorText(gai)};
#else
    *error = {SocketError::kLookup, gai_strerror(gai)};
#endif
    return nullptr;
  }
  Native s = kInvalid;
  for (const addrinfo* ai = list; ai != nullptr && s == kInvalid; ai = ai->ai_next) {
    s = ConnectOne(ai, deadline, error);
    if (s == kInvalid && error->kind == SocketError::kTimeout)
      break;  // no address gets another try
  }
  ::freeaddrinfo(list);
  if (s == kInvalid) return nullptr;
  return std::unique_ptr<TcpSocket>(new TcpSocket(static_cast<std::uintptr_t>(s)));
}

TcpSocket::TcpSocket(std::uintptr_t handle) : handle_(handle), label_(ConnLabel(native(handle))) {}

TcpSocket::~TcpSocket() { CloseNative(native(handle_)); }

void TcpSocket::Shutdown() {
  // The socket stays open until the object goes, so a thread blocked on it
  // never sees the number reused; shutting it down wakes it.
#ifdef _WIN32
  if (!closed_.exchange(true)) ::shutdown(native(handle_), SD_BOTH);
#else
  if (!closed_.exchange(true)) ::shutdown(native(handle_), SHUT_RDWR);
#endif
}

long TcpSocket::Send(const char* data, size_t n, Clock::time_point deadline, SocketError* error) {
  for (;;) {
    if (closed_.load()) {
      *error = {SocketError::kClosed, ""};
      return -1;
    }
#ifdef _WIN32
    const int len = static_cast<int>(std::min<size_t>(n, 1 << 30));
    const long sent = ::send(native(handle_), data, len, 0);
#else
    const long sent = ::send(native(handle_), data, n, MSG_NOSIGNAL);
#endif
    if (sent > 0) return sent;
    const int err = sent < 0 ? lastError() : 0;
    if (sent < 0 && interrupted(err)) continue;
    if (sent < 0 && WouldBlock(err)) {
      const Ready r = WaitReady(native(handle_), true, deadline, &closed_);
      if (r == Ready::kYes || r == Ready::kError) continue;  // the send says what failed
      *error = {r == Ready::kDeadline ? SocketError::kTimeout : SocketError::kClosed, ""};
      return -1;
    }
    if (closed_.load()) {
      *error = {SocketError::kClosed, ""};
    } else {
#ifdef _WIN32
      *error = {SocketError::kSystem, errorText(sent < 0 ? err : WSAECONNRESET)};
#else
      *error = {SocketError::kSystem, errorText(sent < 0 ? err : EPIPE)};
#endif
    }
    return -1;
  }
}

long TcpSocket::Receive(char* data, size_t n, Clock::time_point deadline, SocketError* error) {
  for (;;) {
    if (closed_.load()) {
      *error = {SocketError::kClosed, ""};
      return -1;
    }
    const Ready r = WaitReady(native(handle_), false, deadline, &closed_);
    if (r == Ready::kDeadline || r == Ready::kClosed) {
      *error = {r == Ready::kDeadline ? SocketError::kTimeout : SocketError::kClosed, ""};
      return -1;
    }
#ifdef _WIN32
    const long got =
        ::recv(native(handle_), data, static_cast<int>(std::min<size_t>(n, 1 << 30)), 0);
#else
    const long got = ::recv(native(handle_), data, n, 0);
#endif
    if (got >= 0) {
      if (got == 0 && closed_.load()) {
        *error = {SocketError::kClosed, ""};
        return -1;
      }
      return got;
    }
    const int err = lastError();
    if (interrupted(err) || WouldBlock(err)) continue;
    if (closed_.load()) {
      *error = {SocketError::kClosed, ""};
    } else {
      *error = {SocketError::kSystem, errorText(err)};
    }
    return -1;
  }
}

}  // namespace platform
