// A TCP client socket with deadlines: connecting with a time limit, sending
// and receiving that give up when a deadline passes, and a shutdown that any
// thread may call to end a blocked send or receive. One contract on Linux
// (poll) and Windows (Winsock, select); errors carry the system's own text.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// Why a socket operation failed.
struct SocketError {
  enum Kind { kNone, kLookup, kTimeout, kClosed, kSystem };
  Kind kind = kNone;
  std::string text;  // the system's text (kLookup, kSystem)
};

class TcpSocket {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects to `host` (a name or an address, empty for the local machine)
  // and `port`, trying each address the name resolves to until one answers
  // or `deadline` passes. Null with *error set otherwise.
  static std::unique_ptr<TcpSocket> Connect(const std::string& host, const std::string& port,
                                            Clock::time_point deadline, SocketError* error);

  ~TcpSocket();
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Sends some of `data` (at least one byte), waiting until `deadline` for
  // room. Returns the number sent, or -1 with *error set.
  long Send(const char* data, size_t n, Clock::time_point deadline, SocketError* error);

  // Receives up to `n` bytes, waiting until `deadline` for some. Returns the
  // number received, 0 at the end of the stream, or -1 with *error set.
  long Receive(char* data, size_t n, Clock::time_point deadline, SocketError* error);

  // Ends the connection for both directions; blocked and later sends and
  // receives fail with kClosed. Safe from any thread, any number of times.
  void Shutdown();
  bool closed() const { return closed_.load(); }

  // "local->remote" addresses, e.g. "127.0.0.1:5000->127.0.0.1:3333".
  const std::string& label() const { return label_; }

 private:
  explicit TcpSocket(std::uintptr_t handle);

  const std::uintptr_t handle_;  // the descriptor or SOCKET
  std::atomic<bool> closed_{false};
  std::string label_;
};

}  // namespace platform
