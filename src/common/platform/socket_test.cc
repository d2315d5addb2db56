#include "common/platform/socket.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <string>
#include <thread>

namespace platform {
namespace {

using namespace std::chrono_literals;
using Clock = TcpSocket::Clock;

#ifdef _WIN32
using Native = SOCKET;
void CloseNative(Native s) { closesocket(s); }
#else
using Native = int;
void CloseNative(Native s) { ::close(s); }
#endif

// A listening socket on 127.0.0.1 and an ephemeral port. Connect first (the
// platform layer starts Winsock), then listen.
class Listener {
 public:
  explicit Listener(int backlog = 4) {
    SocketError ignored;
    TcpSocket::Connect("127.0.0.1", "1", Clock::now(), &ignored);
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, backlog);
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = std::to_string(ntohs(a.sin_port));
  }
  ~Listener() { CloseNative(fd_); }
  const std::string& port() const { return port_; }
  Native Accept() { return ::accept(fd_, nullptr, nullptr); }

 private:
  Native fd_;
  std::string port_;
};

std::unique_ptr<TcpSocket> connectTo(const std::string& port) {
  SocketError err;
  auto s = TcpSocket::Connect("127.0.0.1", port, Clock::now() + 5s, &err);
  EXPECT_NE(s, nullptr) << err.text;
  return s;
}

TEST(TcpSocketTest, SendsReceivesAndSeesTheEnd) {
  Listener l;
  auto s = connectTo(l.port());
  ASSERT_NE(s, nullptr);
  Native peer = l.Accept();
  EXPECT_NE(s->label().find("127.0.0.1:" + l.port()), std::string::npos) << s->label();

  SocketError err;
  ASSERT_EQ(s->Send("ping\n", 5, Clock::now() + 1s, &err), 5) << err.text;
  char buf[16];
  ASSERT_EQ(::recv(peer, buf, sizeof buf, 0), 5);
  ASSERT_EQ(::send(peer, "pong", 4, 0), 4);
  ASSERT_EQ(s->Receive(buf, sizeof buf, Clock::now() + 1s, &err), 4) << err.text;
  EXPECT_EQ(std::string(buf, 4), "pong");

  CloseNative(peer);
  EXPECT_EQ(s->Receive(buf, sizeof buf, Clock::now() + 1s, &err), 0);
}

TEST(TcpSocketTest, DeadlinesAndShutdownEndAWait) {
  Listener l;
  auto s = connectTo(l.port());
  ASSERT_NE(s, nullptr);
  Native peer = l.Accept();
  char buf[16];
  SocketError err;
  const auto start = Clock::now();
  EXPECT_EQ(s->Receive(buf, sizeof buf, start + 100ms, &err), -1);
  EXPECT_EQ(err.kind, SocketError::kTimeout);
  EXPECT_GE(Clock::now() - start, 100ms);

  // A shutdown from another thread wakes a receive that would wait for a minute.
  std::thread closer([&] {
    std::this_thread::sleep_for(100ms);
    s->Shutdown();
  });
  EXPECT_EQ(s->Receive(buf, sizeof buf, Clock::now() + 60s, &err), -1);
  EXPECT_EQ(err.kind, SocketError::kClosed);
  closer.join();
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_EQ(s->Send("x", 1, Clock::now() + 1s, &err), -1);
  EXPECT_EQ(err.kind, SocketError::kClosed);
  CloseNative(peer);
}

TEST(TcpSocketTest, FailuresCarryTheSystemsText) {
  std::string port;
  {
    Listener l;  // a port that was just free and is closed again
    port = l.port();
  }
  SocketError err;
  EXPECT_EQ(TcpSocket::Connect("127.0.0.1", port, Clock::now() + 5s, &err), nullptr);
  EXPECT_EQ(err.kind, SocketError::kSystem);
  EXPECT_FALSE(err.text.empty());

  err = {};
  EXPECT_EQ(TcpSocket::Connect("no-such-host.invalid", "80", Clock::now() + 5s, &err), nullptr);
  EXPECT_EQ(err.kind, SocketError::kLookup);
  EXPECT_FALSE(err.text.empty());
}

// An address whose listener's queue is full: the system drops further
// connection attempts instead of refusing them, as a dead host does. (On
// Windows a full queue refuses, which the test covers as well.)
class DeadAddress {
 public:
  DeadAddress() : l_(0) {
    SocketError err;
    filler_ = TcpSocket::Connect("127.0.0.1", l_.port(), Clock::now() + 5s, &err);
  }
  const std::string& port() const { return l_.port(); }

 private:
  Listener l_;
  std::unique_ptr<TcpSocket> filler_;
};

// The addresses of a name share the one connect limit: an address that
// drops attempts first does not keep the next one from being reached.
TEST(TcpSocketTest, AnAddressThatDropsAttemptsDoesNotHideTheNext) {
  DeadAddress dead;
  Listener live;
  SocketError err;
  const auto start = Clock::now();
  auto s = TcpSocket::ConnectFirst({{"127.0.0.1", dead.port()}, {"127.0.0.1", live.port()}},
                                   start + 15s, &err);
  ASSERT_NE(s, nullptr) << err.text;
  EXPECT_NE(s->label().find("->127.0.0.1:" + live.port()), std::string::npos) << s->label();
  EXPECT_LT(Clock::now() - start, 10s);

  // With only dead addresses the one limit ends every attempt.
  DeadAddress dead2;
  const auto again = Clock::now();
  EXPECT_EQ(TcpSocket::ConnectFirst({{"127.0.0.1", dead.port()}, {"127.0.0.1", dead2.port()}},
                                    again + 600ms, &err),
            nullptr);
  EXPECT_EQ(err.kind, SocketError::kTimeout);
  EXPECT_GE(Clock::now() - again, 600ms);

  // A refused address falls through to the next at once.
  std::string closedPort;
  {
    Listener gone;
    closedPort = gone.port();
  }
  s = TcpSocket::ConnectFirst({{"127.0.0.1", closedPort}, {"127.0.0.1", live.port()}},
                              Clock::now() + 15s, &err);
  ASSERT_NE(s, nullptr) << err.text;
  EXPECT_NE(s->label().find("->127.0.0.1:" + live.port()), std::string::npos) << s->label();
}

}  // namespace
}  // namespace platform
