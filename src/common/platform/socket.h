// A TCP client socket with deadlines: connecting with a time limit shared by
// every address a name resolves to, sending and receiving that give up when a
// deadline passes, and a shutdown that any thread may call to end a blocked
// send or receive. One contract on Linux (poll) and Windows (Winsock,
// select); errors carry the system's own text. `Stream` is what a TLS layer
// over the socket offers as well.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Why a socket operation failed.
struct SocketError {
  enum Kind { kNone, kLookup, kTimeout, kClosed, kSystem, kTls };
  Kind kind = kNone;
  std::string text;  // the system's or the TLS layer's text (kLookup, kSystem, kTls)
};

// A connected byte stream with deadlines: a TCP socket, or TLS over one.
class Stream {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~Stream() = default;

  // Sends some of `data` (at least one byte), waiting until `deadline` for
  // room. Returns the number sent, or -1 with *error set.
  virtual long Send(const char* data, size_t n, Clock::time_point deadline, SocketError* error) = 0;

  // Receives up to `n` bytes, waiting until `deadline` for some. Returns the
  // number received, 0 at the end of the stream, or -1 with *error set.
  virtual long Receive(char* data, size_t n, Clock::time_point deadline, SocketError* error) = 0;

  // Ends the connection for both directions; blocked and later sends and
  // receives fail with kClosed. Safe from any thread, any number of times.
  virtual void Shutdown() = 0;
  virtual bool closed() const = 0;

  // "local->remote" addresses, e.g. "127.0.0.1:5000->127.0.0.1:3333".
  virtual const std::string& label() const = 0;
};

// A numeric address and port, as a resolver gives them.
struct SocketAddress {
  std::string host;  // "127.0.0.1", "::1"
  std::string port;
};

class TcpSocket : public Stream {
 public:
  // How long one connection attempt runs alone before the next address is
  // tried beside it (RFC 8305 suggests 250 ms).
  static constexpr std::chrono::milliseconds kAttemptDelay{250};

  // Connects to `host` (a name or an address, empty for the local machine)
  // and `port`. Null with *error set otherwise.
  static std::unique_ptr<TcpSocket> Connect(const std::string& host, const std::string& port,
                                            Clock::time_point deadline, SocketError* error);

  // Connects to the first of `addresses` that answers. The attempts share
  // the one deadline: families alternate, and each address gets kAttemptDelay
  // (less when its attempt fails) before the next starts beside it, so an
  // address that drops connection attempts delays the others by no more than
  // that.
  static std::unique_ptr<TcpSocket> ConnectFirst(const std::vector<SocketAddress>& addresses,
                                                 Clock::time_point deadline, SocketError* error);

  ~TcpSocket() override;
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  long Send(const char* data, size_t n, Clock::time_point deadline, SocketError* error) override;
  long Receive(char* data, size_t n, Clock::time_point deadline, SocketError* error) override;
  void Shutdown() override;
  bool closed() const override { return closed_.load(); }
  const std::string& label() const override { return label_; }

 private:
  explicit TcpSocket(std::uintptr_t handle);
  // The socket object for a connected handle; null for an invalid one.
  static std::unique_ptr<TcpSocket> Adopt(std::uintptr_t handle);

  const std::uintptr_t handle_;  // the descriptor or SOCKET
  std::atomic<bool> closed_{false};
  std::string label_;
};

}  // namespace platform
