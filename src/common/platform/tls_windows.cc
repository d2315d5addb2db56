// TLS on Windows is not built yet: every attempt fails with a plain reason,
// so a TLS pool address is refused through the usual reconnect.
#ifdef _WIN32

#include "common/platform/tls.h"

namespace platform {

std::unique_ptr<TlsConnection> StartTls(std::unique_ptr<TcpSocket> socket, const TlsSettings&,
                                        Stream::Clock::time_point, SocketError* error) {
  socket->Shutdown();
  *error = {SocketError::kTls, "TLS is not available in this Windows build"};
  return nullptr;
}

}  // namespace platform

#endif  // _WIN32
