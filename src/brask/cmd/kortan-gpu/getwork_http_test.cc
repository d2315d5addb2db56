#include "brask/cmd/kortan-gpu/getwork_http.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace kortan {
namespace {

using namespace std::chrono_literals;

// An HTTP server on loopback that answers every request with the same bytes,
// written as they are (interim answers, odd headers), and keeps the last
// request it read.
class CannedServer {
 public:
  explicit CannedServer(std::string answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~CannedServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }
  std::string request() {
    std::lock_guard<std::mutex> lock(mu_);
    return request_;
  }

 private:
  void Serve() {
    for (;;) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(c, buf, sizeof buf, 0);
        if (got <= 0) break;
        req.append(buf, static_cast<size_t>(got));
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        request_ = req;
      }
      for (size_t sent = 0; sent < answer_.size();) {
        const ssize_t n = ::send(c, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      ::shutdown(c, SHUT_WR);
      while (::recv(c, buf, sizeof buf, 0) > 0) {
      }
      ::close(c);
    }
  }

  std::string answer_;
  int fd_;
  int port_;
  std::thread thread_;
  std::mutex mu_;
  std::string request_;
};

std::string Final(const std::string& headers, const std::string& body) {
  return "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Interim answers come before the final one on the same connection; both
// polls and submits read past them.
TEST(HTTPClientTest, InterimAnswersAreReadPastToTheFinalOne) {
  const std::string body = R"({"accepted":true})";
  CannedServer srv(
      "HTTP/1.1 100 Continue\r\n\r\n"
      "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n" +
      Final("", body));
  HTTPClient client(5s);
  for (bool post : {false, true}) {
    auto r = post ? client.Post(srv.url("/submit"), "application/json", "{}")
                  : client.Get(srv.url("/work"));
    ASSERT_TRUE(r.ok()) << r.status().message();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, body);
  }
}

// Headers may be as long as the bound on the whole answer; header and body
// count against it together. (One field stays under 64 KiB, as the parser
// stores it; servers' own limits are far below that.)
TEST(HTTPClientTest, HeadersShareTheOneMebibyteBoundWithTheBody) {
  const std::string cookie = "Set-Cookie: s=" + std::string(9000, 'c') + "\r\n";
  {
    CannedServer srv(Final(cookie, "{}"));
    auto r = HTTPClient(5s).Get(srv.url("/work"));
    ASSERT_TRUE(r.ok()) << r.status().message();
    EXPECT_EQ(r->body, "{}");
  }
  {
    std::string big;
    for (int i = 0; i < 10; i++)
      big += "X-Big-" + std::to_string(i) + ": " + std::string(60 << 10, 'b') + "\r\n";
    CannedServer srv(Final(big, std::string(600 << 10, 'x')));
    auto r = HTTPClient(5s).Get(srv.url("/work"));
    ASSERT_TRUE(r.ok()) << r.status().message();
    EXPECT_GT(r->body.size(), 400u << 10);
    EXPECT_LE(r->body.size() + big.size(), maxBodyBytes);
  }
  {
    std::string huge;
    for (int i = 0; i < 20; i++)
      huge += "X-Huge-" + std::to_string(i) + ": " + std::string(60 << 10, 'h') + "\r\n";
    CannedServer srv(Final(huge, "{}"));
    auto r = HTTPClient(5s).Get(srv.url("/work"));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.status().message().find("answer header larger than 1 MiB"), std::string::npos)
        << r.status().message();
  }
}

TEST(HTTPClientTest, SendsTheHostHeaderOfTheAddress) {
  CannedServer srv(Final("", "{}"));
  ASSERT_TRUE(HTTPClient(5s).Get(srv.url("/work?login=a")).ok());
  const std::string req = srv.request();
  EXPECT_EQ(req.rfind("GET /work?login=a HTTP/1.1\r\n", 0), 0u) << req;
  EXPECT_NE(req.find("\r\nHost: 127.0.0.1:" + std::to_string(srv.port()) + "\r\n"),
            std::string::npos)
      << req;
}

}  // namespace
}  // namespace kortan
