// The stratum client's connection, plain TCP or TLS: connecting with a time
// limit, writes and line reads with deadlines, a cap on the length of an
// incoming line, and a close that any thread may call to end a blocked read
// or write at once. Depends on the connection interface, the pool addresses
// and connecting to a pool.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "brask/cmd/kortan-gpu/conn.h"
#include "brask/cmd/kortan-gpu/pool_address.h"
#include "brask/cmd/kortan-gpu/pool_dial.h"
#include "common/platform/socket.h"
#include "common/status.h"

namespace kortan {

// The longest incoming line, newline not counted, that a connection accepts.
inline constexpr size_t maxLineBytes = 1 << 20;

class TCPConn : public Conn {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects to `pool`, TLS included, giving up after `limit`. Errors read
  // like "dial tcp 127.0.0.1:1: connect: connection refused".
  static common::Result<std::shared_ptr<TCPConn>> Dial(const PoolEndpoint& pool,
                                                       Clock::duration limit,
                                                       const PoolSettings& settings);

  // The server certificate's SHA-256 and the TLS version; empty for plain
  // TCP.
  const std::string& fingerprint() const { return fingerprint_; }
  const std::string& tlsVersion() const { return tlsVersion_; }

  ~TCPConn() override;
  TCPConn(const TCPConn&) = delete;
  TCPConn& operator=(const TCPConn&) = delete;

  // Ends the connection for both directions; blocked and later reads and
  // writes fail. Safe from any thread, any number of times.
  void Close() override;

  // Writes all of `data`, failing when `deadline` passes first. One writer at
  // a time.
  common::Status Write(std::string_view data, Clock::time_point deadline);

  // Reads up to and including the next newline, failing when `deadline`
  // passes first, at end of stream, or when the line grows past `maxLine`
  // bytes. Reads through a 64 KiB buffer. One reader at a time.
  common::Result<std::string> ReadLine(Clock::time_point deadline, size_t maxLine = maxLineBytes);

 private:
  explicit TCPConn(PoolStream stream);
  common::Status OpError(const char* op, const platform::SocketError& err) const;

  const std::unique_ptr<platform::Stream> sock_;
  std::string fingerprint_;
  std::string tlsVersion_;
  std::string label_;   // "tcp local->remote", for error messages
  std::string buf_;     // read but not yet returned
  size_t scanned_ = 0;  // bytes of buf_ known to hold no newline
};

}  // namespace kortan
