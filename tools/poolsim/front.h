// A front for the simulator's servers: a listener on loopback that hands each
// connection to a server's own port, ending TLS on the way when it has a
// certificate, and that is "down" in given windows of time (live connections
// are closed at a window's start and new ones refused within it, as by a pool
// that has stopped), so clients' TLS and failover paths run against the same
// pool.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/status.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace poolsim {

// A listening socket on 127.0.0.1:`port` (0: a free one): the port it got,
// with the descriptor in *fd; an error with the system's reason.
common::Result<int> ListenLoopback(int port, int* fd);

// Seconds after start, [from, to).
using DownWindows = std::vector<std::pair<double, double>>;

// Reads "S-E,S-E"; an error for anything else.
common::Result<DownWindows> ParseDownWindows(const std::string& text);

// A TLS server context from PEM files.
common::Result<SSL_CTX*> ServerContext(const std::string& cert, const std::string& key);

class Front {
 public:
  // Connections go to 127.0.0.1:`backend`; TLS is ended first when `tls` is
  // not null.
  Front(int backend, SSL_CTX* tls, DownWindows down, std::chrono::steady_clock::time_point start);
  ~Front();

  // Listens on 127.0.0.1:`port` (0: a free one); the port.
  common::Result<int> Listen(int port);
  void Start();
  void Shutdown();

 private:
  void AcceptLoop();
  void Serve(int client);
  bool Down() const;

  int backend_;
  SSL_CTX* tls_;
  DownWindows down_;
  std::chrono::steady_clock::time_point start_;
  bool Open();  // listens on port_ again
  int port_ = 0;
  int listen_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> conns_;
};

}  // namespace poolsim
