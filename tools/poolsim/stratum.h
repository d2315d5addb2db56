// The simulator's stratum server: JSON-RPC 2.0 lines over TCP on loopback,
// one thread per connection, with the misbehaviours the options ask for.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/status.h"
#include "faults.h"
#include "options.h"
#include "pool.h"

namespace poolsim {

// The longest line accepted from a miner; a longer one ends the connection.
inline constexpr size_t kMaxLine = 1 << 20;

class StratumServer {
 public:
  StratumServer(const Options& o, Pool& pool, const FaultSwitch& faults)
      : opts_(o), pool_(pool), faults_(faults) {}
  ~StratumServer() { Shutdown(); }

  // Binds 127.0.0.1:`port` (0: a free port) and listens; returns the port.
  common::Result<int> Listen(int port);
  // Starts accepting connections on a thread of its own.
  void Start();
  // Sends the current job to every logged-in connection.
  void PushJobs();
  // Stops accepting, closes every connection and waits for their threads.
  void Shutdown();
  // Connections accepted so far.
  uint64_t connections() const { return connections_.load(); }

  // One miner connection; defined with the server's code.
  struct Conn;

 private:
  void AcceptLoop();
  // Joins the threads of closed connections and forgets them; mu_ held.
  void ReapClosed();
  void serve(const std::shared_ptr<Conn>& c);
  void HandleLine(Conn& c, const std::string& line);
  void SendJob(Conn& c, const char* reason);

  const Options opts_;
  Pool& pool_;
  const FaultSwitch& faults_;
  int listen_fd_ = -1;
  std::thread acceptor_;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> connections_{0};
  std::mutex mu_;                             // guards conns_ and threads_
  std::vector<std::shared_ptr<Conn>> conns_;  // open connections, and threads_[i] serves conns_[i]
  std::vector<std::thread> threads_;
};

}  // namespace poolsim
