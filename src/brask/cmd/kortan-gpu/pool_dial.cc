#include "brask/cmd/kortan-gpu/pool_dial.h"

#include "brask/cmd/kortan-gpu/pool_address.h"
#include "common/platform/tls.h"

namespace kortan {

std::string SocketErrorText(const platform::SocketError& err) {
  switch (err.kind) {
    case platform::SocketError::kTimeout:
      return "i/o timeout";
    case platform::SocketError::kClosed:
      return "use of closed network connection";
    default:
      return err.text;
  }
}

common::Result<PoolStream> DialPool(const std::string& host, const std::string& port, bool tls,
                                    const PoolSettings& settings, SteadyTime deadline) {
  const std::string hostport = JoinHostPort(host, port);
  platform::SocketError err;
  std::unique_ptr<platform::TcpSocket> sock =
      platform::TcpSocket::Connect(host, port, deadline, &err);
  if (sock == nullptr) {
    if (err.kind == platform::SocketError::kLookup)
      return common::Status::Error("dial tcp: lookup " + hostport + ": " + err.text);
    const std::string why = err.kind == platform::SocketError::kTimeout
                                ? SocketErrorText(err)
                                : "connect: " + SocketErrorText(err);
    return common::Status::Error("dial tcp " + hostport + ": " + why);
  }
  PoolStream out;
  if (!tls) {
    out.stream = std::move(sock);
    return out;
  }
  platform::TlsSettings ts;
  ts.serverName = host;
  ts.pinnedSha256 = settings.pinnedSha256;
  ts.insecure = settings.insecure;
  std::unique_ptr<platform::TlsConnection> conn =
      platform::StartTls(std::move(sock), ts, deadline, &err);
  if (conn == nullptr)
    return common::Status::Error("tls handshake with " + hostport + ": " + SocketErrorText(err));
  out.stream = std::move(conn->stream);
  out.fingerprint = std::move(conn->fingerprint);
  out.tlsVersion = std::move(conn->version);
  return out;
}

}  // namespace kortan
