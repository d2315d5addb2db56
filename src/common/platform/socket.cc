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
#include <vector>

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

// Starts connecting a socket to `ai`. The socket, connected or still
// connecting (*done tells which), or kInvalid with *error set.
Native StartConnect(const addrinfo* ai, bool* done, SocketError* error) {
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
  *done = r == 0;
  return s;
}

// The outcome of a finished connect: 0 when it succeeded.
int ConnectResult(Native s) {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
    err = lastError();
  return err;
}

// Waits until `until` for any of `pending` to finish connecting; returns the
// indexes of those that did.
std::vector<size_t> WaitConnected(const std::vector<Native>& pending, Clock::time_point until) {
  std::vector<size_t> ready;
  auto left = until - Clock::now();
  long long ms = left <= Clock::duration::zero()
                     ? 0
                     : std::chrono::ceil<std::chrono::milliseconds>(left).count();
#ifdef _WIN32
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  for (Native s : pending) {
    FD_SET(s, &writable);
    FD_SET(s, &failed);  // a failed connect shows here
  }
  timeval tv{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
  if (select(0, nullptr, &writable, &failed, &tv) <= 0) return ready;
  for (size_t i = 0; i < pending.size(); i++) {
    if (FD_ISSET(pending[i], &writable) || FD_ISSET(pending[i], &failed)) ready.push_back(i);
  }
#else
  std::vector<pollfd> fds;
  for (Native s : pending) fds.push_back(pollfd{s, POLLOUT, 0});
  if (::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(ms, 1 << 30))) <= 0)
    return ready;
  for (size_t i = 0; i < fds.size(); i++) {
    if (fds[i].revents != 0) ready.push_back(i);
  }
#endif
  return ready;
}

// The addresses in the order they are tried: the two families alternate,
// beginning with the family of the first (RFC 8305, section 4).
std::vector<const addrinfo*> AttemptOrder(const std::vector<const addrinfo*>& all) {
  std::vector<const addrinfo*> first, other;
  for (const addrinfo* ai : all) {
    (ai->ai_family == all.front()->ai_family ? first : other).push_back(ai);
  }
  std::vector<const addrinfo*> order;
  for (size_t i = 0; i < std::max(first.size(), other.size()); i++) {
    if (i < first.size()) order.push_back(first[i]);
    if (i < other.size()) order.push_back(other[i]);
  }
  return order;
}

// Connects to the first of `all` that answers: one attempt at a time, the
// next started when the last fails or has run kAttemptDelay, earlier ones
// left running beside it, all ended at `deadline`.
Native ConnectStaggered(const std::vector<const addrinfo*>& all, Clock::time_point deadline,
                        SocketError* error) {
  const std::vector<const addrinfo*> order = AttemptOrder(all);
  std::vector<Native> pending;
  auto closeAll = [&pending] {
    for (Native s : pending) CloseNative(s);
    pending.clear();
  };
  size_t next = 0;
  Clock::time_point nextStart = Clock::now();
  *error = {SocketError::kTimeout, ""};
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      closeAll();
      *error = {SocketError::kTimeout, ""};
      return kInvalid;
    }
    if (next < order.size() && (pending.empty() || now >= nextStart)) {
      bool done = false;
      Native s = StartConnect(order[next++], &done, error);
      if (s != kInvalid && done) {
        closeAll();
        return s;
      }
      if (s != kInvalid) {
        pending.push_back(s);
        nextStart = now + TcpSocket::kAttemptDelay;
      }
      continue;  // a failed start goes straight on to the next address
    }
    if (pending.empty()) return kInvalid;  // every address failed; *error is the last
    const Clock::time_point until = next < order.size() ? std::min(nextStart, deadline) : deadline;
    const std::vector<size_t> ready = WaitConnected(pending, until);
    for (auto i = ready.rbegin(); i != ready.rend(); ++i) {
      Native s = pending[*i];
      pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(*i));
      if (const int err = ConnectResult(s); err != 0) {
        *error = {SocketError::kSystem, errorText(err)};
        CloseNative(s);
        nextStart = Clock::now();  // a failure lets the next address start at once
        continue;
      }
      closeAll();
      return s;
    }
  }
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
  std::vector<const addrinfo*> all;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) all.push_back(ai);
  Native s = ConnectStaggered(all, deadline, error);
  ::freeaddrinfo(list);
  return Adopt(static_cast<std::uintptr_t>(s));
}

std::unique_ptr<TcpSocket> TcpSocket::ConnectFirst(const std::vector<SocketAddress>& addresses,
                                                   Clock::time_point deadline, SocketError* error) {
  StartNetworking();
  std::vector<addrinfo*> lists;
  std::vector<const addrinfo*> all;
  for (const SocketAddress& a : addresses) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    if (::getaddrinfo(a.host.c_str(), a.port.c_str(), &hints, &list) != 0) continue;
    lists.push_back(list);
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) all.push_back(ai);
  }
  Native s = kInvalid;
  if (all.empty()) {
    *error = {SocketError::kLookup, "no usable address"};
  } else {
    s = ConnectStaggered(all, deadline, error);
  }
  for (addrinfo* list : lists) ::freeaddrinfo(list);
  return Adopt(static_cast<std::uintptr_t>(s));
}

std::unique_ptr<TcpSocket> TcpSocket::Adopt(std::uintptr_t handle) {
  Native s = static_cast<Native>(handle);
  if (s == kInvalid) return nullptr;
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return std::unique_ptr<TcpSocket>(new TcpSocket(handle));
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
