#include "front.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "events.h"

namespace poolsim {
namespace {

constexpr int kPollMs = 50;

int ConnectBackend(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool SendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    p += sent;
    n -= static_cast<size_t>(sent);
  }
  return true;
}

}  // namespace

common::Result<int> ListenLoopback(int port, int* fd) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return common::Status::Error(std::string("socket: ") + std::strerror(errno));
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 64) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    const std::string err = std::strerror(errno);
    ::close(s);
    return common::Status::Error("listen on port " + std::to_string(port) + ": " + err);
  }
  *fd = s;
  return static_cast<int>(ntohs(a.sin_port));
}

common::Result<DownWindows> ParseDownWindows(const std::string& text) {
  DownWindows w;
  if (text.empty()) return w;
  for (size_t at = 0, comma = 0; comma < text.size(); at = comma + 1) {
    comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    const std::string part = text.substr(at, comma - at);
    const size_t dash = part.find('-');
    char* end1 = nullptr;
    char* end2 = nullptr;
    const std::string a = part.substr(0, dash);
    const std::string b = dash == std::string::npos ? "" : part.substr(dash + 1);
    const double from = std::strtod(a.c_str(), &end1);
    const double to = std::strtod(b.c_str(), &end2);
    if (dash == std::string::npos || a.empty() || b.empty() || *end1 != '\0' || *end2 != '\0' ||
        from < 0 || to <= from)
      return common::Status::Error("bad down window \"" + part + "\" (want S-E seconds)");
    w.emplace_back(from, to);
  }
  return w;
}

common::Result<SSL_CTX*> ServerContext(const std::string& cert, const std::string& key) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    SSL_CTX_free(ctx);
    return common::Status::Error("cannot load TLS certificate " + cert + " and key " + key);
  }
  return ctx;
}

Front::Front(int backend, SSL_CTX* tls, DownWindows down,
             std::chrono::steady_clock::time_point start)
    : backend_(backend), tls_(tls), down_(std::move(down)), start_(start) {}

Front::~Front() { Shutdown(); }

bool Front::Down() const {
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  for (const auto& [from, to] : down_) {
    if (t >= from && t < to) return true;
  }
  return false;
}

bool Front::Open() {
  common::Result<int> got = ListenLoopback(port_, &listen_fd_);
  if (!got.ok()) return false;
  port_ = *got;
  return true;
}

common::Result<int> Front::Listen(int port) {
  port_ = port;
  if (!Open())
    return common::Status::Error("front listen on port " + std::to_string(port) + " failed");
  return port_;
}

void Front::Start() {
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

void Front::Shutdown() {
  if (stopping_.exchange(true)) return;
  if (acceptor_.joinable()) acceptor_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  std::lock_guard<std::mutex> lock(mu_);
  for (std::thread& t : conns_) t.join();
}

// Accepts while up; while down the port is closed, so connections are
// refused, and it is opened again when the window ends.
void Front::AcceptLoop() {
  while (!stopping_.load()) {
    const bool down = Down();
    if (down && listen_fd_ >= 0) {
      ::close(listen_fd_);
      listen_fd_ = -1;
      Emit("down", " port=" + std::to_string(port_));
    } else if (!down && listen_fd_ < 0) {
      if (Open()) Emit("up", " port=" + std::to_string(port_));
    }
    if (listen_fd_ < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
      continue;
    }
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    const int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::lock_guard<std::mutex> lock(mu_);
    conns_.emplace_back([this, c] { Serve(c); });
  }
}

// Moves bytes both ways until either side ends, the pool goes down or the
// simulator stops.
void Front::Serve(int client) {
  SSL* ssl = nullptr;
  if (tls_ != nullptr) {
    ssl = SSL_new(tls_);
    SSL_set_fd(ssl, client);
    // A bounded handshake: a client that never speaks ends with the window.
    timeval tv{10, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (SSL_accept(ssl) != 1) {
      Emit("tls", " handshake=failed");
      ERR_clear_error();
      SSL_free(ssl);
      ::close(client);
      return;
    }
    timeval none{0, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
  }
  const int backend = ConnectBackend(backend_);
  char buf[16 << 10];
  while (backend >= 0 && !stopping_.load()) {
    if (Down()) {
      Emit("down", " closed=live");
      break;
    }
    pollfd fds[2] = {{client, POLLIN, 0}, {backend, POLLIN, 0}};
    const bool buffered = ssl != nullptr && SSL_pending(ssl) > 0;
    if (!buffered && ::poll(fds, 2, kPollMs) <= 0) continue;
    if (buffered || fds[0].revents != 0) {
      const int got = ssl != nullptr ? SSL_read(ssl, buf, sizeof buf)
                                     : static_cast<int>(::recv(client, buf, sizeof buf, 0));
      if (got <= 0 || !SendAll(backend, buf, static_cast<size_t>(got))) break;
    }
    if (fds[1].revents != 0) {
      const ssize_t got = ::recv(backend, buf, sizeof buf, 0);
      if (got <= 0) break;
      const bool sent = ssl != nullptr ? SSL_write(ssl, buf, static_cast<int>(got)) == got
                                       : SendAll(client, buf, static_cast<size_t>(got));
      if (!sent) break;
    }
  }
  if (backend >= 0) ::close(backend);
  if (ssl != nullptr) SSL_free(ssl);
  ::shutdown(client, SHUT_RDWR);
  ::close(client);
}

}  // namespace poolsim
