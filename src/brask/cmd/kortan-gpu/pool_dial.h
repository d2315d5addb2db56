// Connecting to a pool, for both clients: TCP within the connect limit,
// then TLS when the address asks for it, with the certificate checks the
// settings choose. Errors read like Go's net errors ("dial tcp
// 127.0.0.1:1: connect: connection refused", "tls handshake with
// pool.example:3341: certificate verify failed: self-signed certificate").
// Depends on the pool settings and the platform's socket and TLS.
#pragma once

#include <memory>
#include <string>

#include "brask/cmd/kortan-gpu/pool_settings.h"
#include "brask/cmd/kortan-gpu/timing.h"
#include "common/platform/socket.h"
#include "common/status.h"

namespace kortan {

struct PoolStream {
  std::unique_ptr<platform::Stream> stream;
  std::string fingerprint;  // the server certificate's SHA-256 (TLS only)
  std::string tlsVersion;   // "TLSv1.3" (TLS only)
};

// Connects to `host` and `port`, over TLS when `tls` is set, all before
// `deadline`.
common::Result<PoolStream> DialPool(const std::string& host, const std::string& port, bool tls,
                                    const PoolSettings& settings, SteadyTime deadline);

// The text of a socket failure in an error message: "i/o timeout", "use of
// closed network connection", or the system's or the TLS layer's words.
std::string SocketErrorText(const platform::SocketError& err);

}  // namespace kortan
