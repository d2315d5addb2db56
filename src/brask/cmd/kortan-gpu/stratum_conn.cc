#include "brask/cmd/kortan-gpu/stratum_conn.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kortan {
namespace {

using Clock = TCPConn::Clock;

constexpr size_t readChunk = 64 << 10;

// Go-style lower-case error text ("connection refused").
std::string errText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// Waits until `fd` is ready for `events` or `deadline` passes; false on the
// deadline.
bool waitReady(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(ms, 1 << 30)));
    if (r > 0) return true;
  }
}

std::string sockName(const sockaddr_storage& a) {
  char host[INET6_ADDRSTRLEN] = "?";
  uint16_t port = 0;
  if (a.ss_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(&a);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a);
  inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
  port = ntohs(in6->sin6_port);
  std::string out = "[";
  out.append(host).append("]:").append(std::to_string(port));
  return out;
}

std::string connLabel(int fd) {
  sockaddr_storage local{}, remote{};
  socklen_t n1 = sizeof local, n2 = sizeof remote;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n1);
  getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &n2);
  return "tcp " + sockName(local) + "->" + sockName(remote);
}

// Splits "host:port" or "[host]:port".
bool splitHostPort(const std::string& hostport, std::string* host, std::string* port) {
  size_t colon = hostport.rfind(':');
  if (colon == std::string::npos) return false;
  *host = hostport.substr(0, colon);
  *port = hostport.substr(colon + 1);
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') {
    *host = host->substr(1, host->size() - 2);
  } else if (host->find(':') != std::string::npos) {
    return false;
  }
  return true;
}

// Connects one socket to `ai`; the socket on success, -1 with `err` set (0
// for the deadline) otherwise.
int connectOne(const addrinfo* ai, Clock::time_point deadline, int* err) {
  int fd = ::socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) {
    *err = errno;
    return -1;
  }
  int r;
  do {
    r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
  } while (r != 0 && errno == EINTR);
  if (r != 0 && errno != EINPROGRESS) {
    *err = errno;
    ::close(fd);
    return -1;
  }
  if (r != 0) {
    if (!waitReady(fd, POLLOUT, deadline)) {
      *err = 0;
      ::close(fd);
      return -1;
    }
    socklen_t len = sizeof *err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, err, &len) != 0) *err = errno;
    if (*err != 0) {
      ::close(fd);
      return -1;
    }
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

common::Result<std::shared_ptr<TCPConn>> TCPConn::Dial(const std::string& hostport,
                                                       Clock::duration limit) {
  Clock::time_point deadline = Clock::now() + limit;
  std::string host, port;
  if (!splitHostPort(hostport, &host, &port)) {
    return common::Status::Error("dial tcp: address " + hostport + ": missing port in address");
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int gai = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &list);
  if (gai != 0) {
    return common::Status::Error("dial tcp: lookup " + hostport + ": " + gai_strerror(gai));
  }
  int fd = -1, err = 0;
  for (const addrinfo* ai = list; ai != nullptr && fd < 0; ai = ai->ai_next) {
    fd = connectOne(ai, deadline, &err);
    if (fd < 0 && err == 0) break;  // out of time: no address gets another try
  }
  ::freeaddrinfo(list);
  if (fd < 0) {
    std::string why = err == 0 ? "i/o timeout" : "connect: " + errText(err);
    return common::Status::Error("dial tcp " + hostport + ": " + why);
  }
  return std::shared_ptr<TCPConn>(new TCPConn(fd));
}

TCPConn::TCPConn(int fd) : fd_(fd), label_(connLabel(fd)) {}

TCPConn::~TCPConn() { ::close(fd_); }

void TCPConn::Close() {
  // The descriptor stays open until the object goes, so a thread blocked on
  // it never sees the number reused; shutting the socket down wakes it.
  if (!closed_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
}

common::Status TCPConn::opError(const char* op, int err) const {
  std::string why = closed_.load() ? "use of closed network connection"
                    : err == 0     ? "i/o timeout"
                                   : errText(err);
  return common::Status::Error(std::string(op) + " " + label_ + ": " + why);
}

common::Status TCPConn::Write(std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    if (closed_.load()) return opError("write", EPIPE);
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitReady(fd_, POLLOUT, deadline)) return opError("write", 0);
    } else {
      return opError("write", n < 0 ? errno : EPIPE);
    }
  }
  return {};
}

common::Result<std::string> TCPConn::ReadLine(Clock::time_point deadline, size_t maxLine) {
  char chunk[readChunk];
  for (;;) {
    size_t nl = buf_.find('\n', scanned_);
    if (nl != std::string::npos && nl <= maxLine) {
      std::string line = buf_.substr(0, nl + 1);
      buf_.erase(0, nl + 1);
      scanned_ = 0;
      return line;
    }
    scanned_ = buf_.size();
    if (buf_.size() > maxLine) {
      return common::Status::Error("read " + label_ + ": line longer than " +
                                   std::to_string(maxLine) + " bytes");
    }
    if (closed_.load()) return opError("read", 0);
    if (!waitReady(fd_, POLLIN, deadline)) return opError("read", 0);
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      buf_.append(chunk, static_cast<size_t>(n));
    } else if (n == 0) {
      if (closed_.load()) return opError("read", 0);
      return common::Status::Error("EOF");
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return opError("read", errno);
    }
  }
}

}  // namespace kortan
