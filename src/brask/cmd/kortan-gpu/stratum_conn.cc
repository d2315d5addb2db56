#include "brask/cmd/kortan-gpu/stratum_conn.h"

#include <algorithm>

namespace kortan {
namespace {

using Clock = TCPConn::Clock;

constexpr size_t readChunk = 64 << 10;

// Splits "host:port" or "[host]:port".
bool SplitHostPort(const std::string& hostport, std::string* host, std::string* port) {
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

}  // namespace

common::Result<std::shared_ptr<TCPConn>> TCPConn::Dial(const std::string& hostport,
                                                       Clock::duration limit) {
  Clock::time_point deadline = Clock::now() + limit;
  std::string host, port;
  if (!SplitHostPort(hostport, &host, &port)) {
    return common::Status::Error("dial tcp: address " + hostport + ": missing port in address");
  }
  platform::SocketError err;
  std::unique_ptr<platform::TcpSocket> sock =
      platform::TcpSocket::Connect(host, port, deadline, &err);
  if (sock == nullptr) {
    if (err.kind == platform::SocketError::kLookup) {
      return common::Status::Error("dial tcp: lookup " + hostport + ": " + err.text);
    }
    std::string why =
        err.kind == platform::SocketError::kTimeout ? "i/o timeout" : "connect: " + err.text;
    return common::Status::Error("dial tcp " + hostport + ": " + why);
  }
  return std::shared_ptr<TCPConn>(new TCPConn(std::move(sock)));
}

TCPConn::TCPConn(std::unique_ptr<platform::TcpSocket> sock)
    : sock_(std::move(sock)), label_("tcp " + sock_->label()) {}

TCPConn::~TCPConn() = default;

void TCPConn::Close() { sock_->Shutdown(); }

common::Status TCPConn::OpError(const char* op, const platform::SocketError& err) const {
  std::string why = sock_->closed() || err.kind == platform::SocketError::kClosed
                        ? "use of closed network connection"
                    : err.kind == platform::SocketError::kTimeout ? "i/o timeout"
                                                                  : err.text;
  return common::Status::Error(std::string(op) + " " + label_ + ": " + why);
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
