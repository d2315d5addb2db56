// TLS 1.2 or 1.3 over a connected TCP socket, as a `Stream`: the handshake
// within a deadline, the server's certificate checked against the system's
// trusted roots and the host name (or pinned by its SHA-256 fingerprint, or
// not checked at all when the operator asks so), and then sends and receives
// that a reader and a writer on two threads may use at once. OpenSSL on
// Linux, SChannel on Windows; one contract for both.
#pragma once

#include <memory>
#include <string>

#include "common/platform/socket.h"

namespace platform {

struct TlsSettings {
  // The host name the certificate must name (a name or an address); sent as
  // the server name indication when it is a name.
  std::string serverName;
  // When not empty: the SHA-256 fingerprint (lower-case hex, no colons) of
  // the one certificate that is accepted, whoever signed it.
  std::string pinnedSha256;
  // Accept any certificate.
  bool insecure = false;
};

// A TLS connection and what the handshake learned.
struct TlsConnection {
  std::unique_ptr<Stream> stream;
  std::string fingerprint;  // the server certificate's SHA-256, lower-case hex
  std::string version;      // "TLSv1.3", "TLSv1.2"
};

// Makes `socket` a TLS connection, or fails with *error set: kTls with a
// plain reason ("certificate verify failed: self-signed certificate"),
// kTimeout when `deadline` passes first, kClosed or kSystem from the socket.
std::unique_ptr<TlsConnection> StartTls(std::unique_ptr<TcpSocket> socket,
                                        const TlsSettings& settings,
                                        Stream::Clock::time_point deadline, SocketError* error);

// `text` as a fingerprint: hex digits with or without ":" between the bytes,
// in any case, as lower-case hex; empty when it is not 64 hex digits.
std::string NormalizeFingerprint(const std::string& text);

}  // namespace platform
