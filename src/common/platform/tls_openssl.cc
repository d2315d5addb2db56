// TLS on OpenSSL. The TLS engine talks to memory buffers and this layer moves
// their bytes over the socket, so that waiting on the network never holds the
// engine's lock: the stratum client reads on one thread while it writes on
// another, which one OpenSSL connection does not allow at the same moment.
#ifndef _WIN32

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <mutex>

#include "common/platform/tls.h"

namespace platform {
namespace {

using Clock = Stream::Clock;

constexpr size_t kRecordBytes = 16 << 10;

// One context for the process: TLS 1.2 at least and the system's roots
// (which SSL_CERT_FILE and SSL_CERT_DIR can replace).
SSL_CTX* Context() {
  static SSL_CTX* ctx = [] {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(c);
    return c;
  }();
  return ctx;
}

bool IsAddress(const std::string& host) {
  ASN1_OCTET_STRING* ip = a2i_IPADDRESS(host.c_str());
  if (ip == nullptr) return false;
  ASN1_OCTET_STRING_free(ip);
  return true;
}

std::string Hex(const unsigned char* p, unsigned n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; i++) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// Why the engine failed, in words: the certificate check's own reason when
// that was the failure, else OpenSSL's reason for its last error.
std::string Reason(SSL* ssl) {
  const long verify = SSL_get_verify_result(ssl);
  const unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  if (verify != X509_V_OK) {
    return std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
  }
  const char* why = e != 0 ? ERR_reason_error_string(e) : nullptr;
  return why != nullptr ? why : "handshake failed";
}

class OpenSslStream : public Stream {
 public:
  OpenSslStream(std::unique_ptr<TcpSocket> sock, SSL* ssl)
      : sock_(std::move(sock)), ssl_(ssl), label_(sock_->label()) {
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    in_ = in;
    out_ = out;
    SSL_set_bio(ssl_, in, out);  // the connection owns them from here
  }
  ~OpenSslStream() override { SSL_free(ssl_); }

  // Runs the handshake; false with *error set when it fails.
  bool Handshake(Clock::time_point deadline, SocketError* error) {
    SSL_set_connect_state(ssl_);
    for (;;) {
      int r, code;
      {
        std::lock_guard<std::mutex> lock(engineMu_);
        ERR_clear_error();
        r = SSL_do_handshake(ssl_);
        code = SSL_get_error(ssl_, r);
      }
      if (!Flush(deadline, error)) return false;
      if (r == 1) return true;
      if (code != SSL_ERROR_WANT_READ) {
        std::lock_guard<std::mutex> lock(engineMu_);
        *error = {SocketError::kTls, Reason(ssl_)};
        return false;
      }
      const long got = Fill(deadline, error);
      if (got < 0) return false;
      if (got == 0) {
        *error = {SocketError::kTls, "connection closed during the handshake"};
        return false;
      }
    }
  }

  std::string Fingerprint() {
    X509* cert = SSL_get1_peer_certificate(ssl_);
    if (cert == nullptr) return "";
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    X509_digest(cert, EVP_sha256(), md, &n);
    X509_free(cert);
    return Hex(md, n);
  }
  std::string Version() { return SSL_get_version(ssl_); }

  long Send(const char* data, size_t n, Clock::time_point deadline, SocketError* error) override {
    std::lock_guard<std::mutex> out(sendMu_);
    {
      std::lock_guard<std::mutex> lock(engineMu_);
      ERR_clear_error();
      const int r = SSL_write(ssl_, data, static_cast<int>(std::min<size_t>(n, 1 << 30)));
      if (r <= 0) {
        *error = {SocketError::kTls, Reason(ssl_)};
        return -1;
      }
      n = static_cast<size_t>(r);
    }
    return FlushLocked(deadline, error) ? static_cast<long>(n) : -1;
  }

  long Receive(char* data, size_t n, Clock::time_point deadline, SocketError* error) override {
    for (;;) {
      int r, code;
      bool reply;
      {
        std::lock_guard<std::mutex> lock(engineMu_);
        ERR_clear_error();
        r = SSL_read(ssl_, data, static_cast<int>(std::min<size_t>(n, 1 << 30)));
        code = SSL_get_error(ssl_, r);
        reply = BIO_ctrl_pending(out_) > 0;  // a key update's answer, say
      }
      if (reply && !Flush(deadline, error)) return -1;
      if (r > 0) return r;
      if (code == SSL_ERROR_ZERO_RETURN) return 0;
      if (code != SSL_ERROR_WANT_READ) {
        std::lock_guard<std::mutex> lock(engineMu_);
        *error = {SocketError::kTls, Reason(ssl_)};
        return -1;
      }
      const long got = Fill(deadline, error);
      if (got <= 0) return got;  // the end of the stream, or the socket's error
    }
  }

  void Shutdown() override { sock_->Shutdown(); }
  bool closed() const override { return sock_->closed(); }
  const std::string& label() const override { return label_; }

 private:
  // Reads what the socket has into the engine: the count, 0 at the end of
  // the stream, -1 with *error set.
  long Fill(Clock::time_point deadline, SocketError* error) {
    char buf[kRecordBytes];
    const long got = sock_->Receive(buf, sizeof buf, deadline, error);
    if (got > 0) {
      std::lock_guard<std::mutex> lock(engineMu_);
      BIO_write(in_, buf, static_cast<int>(got));
    }
    return got;
  }

  bool Flush(Clock::time_point deadline, SocketError* error) {
    std::lock_guard<std::mutex> out(sendMu_);
    return FlushLocked(deadline, error);
  }

  // Sends what the engine has written, in the order it wrote it: only the
  // holder of sendMu_ takes bytes out, so records never overtake each other.
  bool FlushLocked(Clock::time_point deadline, SocketError* error) {
    std::string pending;
    {
      std::lock_guard<std::mutex> lock(engineMu_);
      char buf[kRecordBytes];
      for (int got; (got = BIO_read(out_, buf, sizeof buf)) > 0;) pending.append(buf, got);
    }
    for (size_t done = 0; done < pending.size();) {
      const long sent = sock_->Send(pending.data() + done, pending.size() - done, deadline, error);
      if (sent < 0) return false;
      done += static_cast<size_t>(sent);
    }
    return true;
  }

  const std::unique_ptr<TcpSocket> sock_;
  SSL* const ssl_;
  BIO* in_ = nullptr;   // bytes from the server, for the engine
  BIO* out_ = nullptr;  // bytes from the engine, for the server
  std::mutex sendMu_;   // taken before engineMu_ when both are held
  std::mutex engineMu_;
  std::string label_;
};

}  // namespace

std::unique_ptr<TlsConnection> StartTls(std::unique_ptr<TcpSocket> socket,
                                        const TlsSettings& settings, Clock::time_point deadline,
                                        SocketError* error) {
  SSL* ssl = SSL_new(Context());
  if (ssl == nullptr) {
    *error = {SocketError::kTls, "cannot start TLS"};
    return nullptr;
  }
  const bool address = IsAddress(settings.serverName);
  if (!address) SSL_set_tlsext_host_name(ssl, settings.serverName.c_str());
  if (settings.insecure || !settings.pinnedSha256.empty()) {
    SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
  } else {
    SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (address) {
      X509_VERIFY_PARAM_set1_ip_asc(param, settings.serverName.c_str());
    } else {
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      X509_VERIFY_PARAM_set1_host(param, settings.serverName.c_str(), 0);
    }
  }
  auto stream = std::make_unique<OpenSslStream>(std::move(socket), ssl);
  if (!stream->Handshake(deadline, error)) return nullptr;
  auto conn = std::make_unique<TlsConnection>();
  conn->fingerprint = stream->Fingerprint();
  conn->version = stream->Version();
  if (!settings.insecure && !settings.pinnedSha256.empty() &&
      conn->fingerprint != settings.pinnedSha256) {
    *error = {SocketError::kTls,
              "certificate fingerprint " + conn->fingerprint + " is not the pinned one"};
    return nullptr;
  }
  conn->stream = std::move(stream);
  return conn;
}

}  // namespace platform

#endif  // !_WIN32
