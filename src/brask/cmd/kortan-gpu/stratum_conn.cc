#include "brask/cmd/kortan-gpu/stratum_conn.h"

#include <algorithm>

namespace kortan {
namespace {

using Clock = TCPConn::Clock;

constexpr size_t readChunk = 64 << 10;

}  // namespace

common::Result<std::shared_ptr<TCPConn>> TCPConn::Dial(const PoolEndpoint& pool,
                                                       Clock::duration limit,
                                                       const PoolSettings& settings) {
  auto dialed = DialPool(pool.host, pool.port, pool.tls, settings, Clock::now() + limit);
  if (!dialed.ok()) return dialed.status();
  return std::shared_ptr<TCPConn>(new TCPConn(std::move(*dialed)));
}

TCPConn::TCPConn(PoolStream stream)
    : sock_(std::move(stream.stream)),
      fingerprint_(std::move(stream.fingerprint)),
      tlsVersion_(std::move(stream.tlsVersion)),
      label_((fingerprint_.empty() ? "tcp " : "tls ") + sock_->label()) {}

TCPConn::~TCPConn() = default;

void TCPConn::Close() { sock_->Shutdown(); }

common::Status TCPConn::OpError(const char* op, const platform::SocketError& err) const {
  platform::SocketError e = err;
  if (sock_->closed()) e.kind = platform::SocketError::kClosed;
  return common::Status::Error(std::string(op) + " " + label_ + ": " + SocketErrorText(e));
}

common::Status TCPConn::Write(std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    platform::SocketError err;
    const long n = sock_->Send(data.data(), data.size(), deadline, &err);
    if (n < 0) return OpError("write", err);
    data.remove_prefix(static_cast<size_t>(n));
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
    platform::SocketError err;
    const long n = sock_->Receive(chunk, sizeof chunk, deadline, &err);
    if (n < 0) return OpError("read", err);
    if (n == 0) return common::Status::Error("EOF");
    buf_.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace kortan
