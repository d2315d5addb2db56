// TLS over the platform socket against an in-process OpenSSL server with a
// certificate made here. (Linux: the Windows side is run against the pool
// simulator.)
#ifndef _WIN32

#include "common/platform/tls.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

namespace platform {
namespace {

using namespace std::chrono_literals;
using Clock = Stream::Clock;

// A self-signed certificate for "localhost" and its key.
struct SelfSigned {
  SelfSigned() {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key);
    X509_sign(cert, key, EVP_sha256());
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    X509_digest(cert, EVP_sha256(), md, &n);
    static const char digits[] = "0123456789abcdef";
    for (unsigned i = 0; i < n; i++) fingerprint += {digits[md[i] >> 4], digits[md[i] & 15]};
  }
  ~SelfSigned() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  EVP_PKEY* key;
  X509* cert;
  std::string fingerprint;
};

// A loopback server that does `serve` with each accepted connection.
class Server {
 public:
  explicit Server(std::function<void(int)> serve) {
    // OpenSSL writes to a client that may have gone (a refused handshake).
    ::signal(SIGPIPE, SIG_IGN);
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port = std::to_string(ntohs(a.sin_port));
    thread_ = std::thread([this, serve] {
      for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0;) {
        serve(c);
        ::close(c);
      }
    });
  }
  ~Server() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string port;

 private:
  int fd_;
  std::thread thread_;
};

// A TLS server that echoes every byte until the client is gone.
std::function<void(int)> EchoTls(const SelfSigned& id) {
  return [&id](int fd) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx, id.cert);
    SSL_CTX_use_PrivateKey(ctx, id.key);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      char buf[4096];
      for (int n; (n = SSL_read(ssl, buf, sizeof buf)) > 0;) SSL_write(ssl, buf, n);
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  };
}

std::unique_ptr<TlsConnection> Dial(const std::string& port, TlsSettings settings, SocketError* err,
                                    Clock::duration limit = 10s) {
  auto sock = TcpSocket::Connect("127.0.0.1", port, Clock::now() + limit, err);
  if (sock == nullptr) return nullptr;
  settings.serverName = "localhost";
  return StartTls(std::move(sock), settings, Clock::now() + limit, err);
}

TEST(TlsTest, ChecksRefuseASelfSignedCertificateThatAPinAccepts) {
  SelfSigned id;
  Server srv(EchoTls(id));
  SocketError err;
  EXPECT_EQ(Dial(srv.port, {}, &err), nullptr);
  EXPECT_EQ(err.kind, SocketError::kTls);
  EXPECT_EQ(err.text, "certificate verify failed: self-signed certificate");

  TlsSettings wrong;
  wrong.pinnedSha256 = std::string(64, '0');
  EXPECT_EQ(Dial(srv.port, wrong, &err), nullptr);
  EXPECT_EQ(err.text, "certificate fingerprint " + id.fingerprint + " is not the pinned one");

  TlsSettings insecure;
  insecure.insecure = true;
  auto any = Dial(srv.port, insecure, &err);
  ASSERT_NE(any, nullptr) << err.text;
  EXPECT_EQ(any->fingerprint, id.fingerprint);
  any.reset();  // the server takes one connection at a time

  TlsSettings pinned;
  pinned.pinnedSha256 = NormalizeFingerprint(id.fingerprint);
  auto conn = Dial(srv.port, pinned, &err);
  ASSERT_NE(conn, nullptr) << err.text;
  EXPECT_EQ(conn->fingerprint, id.fingerprint);
}

// One thread writes while another reads, as the stratum client does.
TEST(TlsTest, AReaderAndAWriterWorkAtOnce) {
  SelfSigned id;
  Server srv(EchoTls(id));
  TlsSettings pinned;
  pinned.pinnedSha256 = id.fingerprint;
  SocketError err;
  auto conn = Dial(srv.port, pinned, &err);
  ASSERT_NE(conn, nullptr) << err.text;
  Stream& s = *conn->stream;
  std::string sent;
  for (int i = 0; i < 2000; i++) sent += "line " + std::to_string(i) + "\n";
  std::thread writer([&] {
    SocketError werr;
    for (size_t at = 0; at < sent.size();) {
      const size_t piece = std::min<size_t>(37, sent.size() - at);
      const long n = s.Send(sent.data() + at, piece, Clock::now() + 10s, &werr);
      ASSERT_GT(n, 0) << werr.text;
      at += static_cast<size_t>(n);
    }
  });
  std::string got;
  char buf[1000];
  while (got.size() < sent.size()) {
    const long n = s.Receive(buf, sizeof buf, Clock::now() + 10s, &err);
    ASSERT_GT(n, 0) << err.text;
    got.append(buf, static_cast<size_t>(n));
  }
  writer.join();
  EXPECT_EQ(got, sent);

  // A shutdown from another thread ends a blocked read.
  std::thread closer([&] { s.Shutdown(); });
  EXPECT_EQ(s.Receive(buf, sizeof buf, Clock::now() + 60s, &err), -1);
  closer.join();
}

TEST(TlsTest, PeersThatStallOrSendGarbageFailTheHandshake) {
  // A peer that takes the hello and never answers: the limit ends it.
  Server silent([](int fd) {
    char c;
    while (::recv(fd, &c, 1, 0) > 0) {
    }
  });
  SocketError err;
  EXPECT_EQ(Dial(silent.port, {}, &err, 300ms), nullptr);
  EXPECT_EQ(err.kind, SocketError::kTimeout);

  Server garbage([](int fd) {
    const std::string junk(4096, 'G');
    ::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
  });
  EXPECT_EQ(Dial(garbage.port, {}, &err), nullptr);
  EXPECT_EQ(err.kind, SocketError::kTls);
  EXPECT_FALSE(err.text.empty());
}

}  // namespace
}  // namespace platform

#endif  // !_WIN32
