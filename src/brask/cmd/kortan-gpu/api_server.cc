#include "brask/cmd/kortan-gpu/api_server.h"

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <optional>
#include <thread>

#include "brask/cmd/kortan-gpu/version.h"

namespace kortan {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

struct ApiServer::Impl {
  // First, so that it outlives the sessions the io_context destroys last.
  std::atomic<int> open{0};  // connections being served
  uint16_t port = 0;
  net::io_context io{1};
  tcp::acceptor acceptor{io};
  std::string token;
  ApiPages pages;
  ApiLimits limits;
  std::thread thread;

  void Accept();
};

namespace {

// One connection: one request, one answer, then closed.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, ApiServer::Impl& server)
      : stream_(std::move(socket)), buf_(server.limits.headerBytes), server_(server) {
    server_.open++;
  }
  ~Session() { server_.open--; }

  void Run() {
    // One deadline for the whole exchange: a client that trickles its
    // request, or does not read the answer, is cut off when it passes.
    stream_.expires_after(server_.limits.requestTime);
    LimitParser(parser_, server_.limits);
    http::async_read(stream_, buf_, parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->Read(ec); });
  }

 private:
  void Read(beast::error_code ec) {
    if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
        ec == net::error::operation_aborted) {
      Close();
      return;
    }
    ApiReply reply;
    if (ec) {
      reply = BadRequest();
    } else {
      reply = AnswerApi(RequestFrom(parser_.get()), server_.token, server_.pages);
    }
    res_.version(11);
    res_.result(static_cast<http::status>(reply.status));
    res_.set(http::field::server, std::string("kortan-gpu/") + version);
    res_.set(http::field::content_type, reply.contentType);
    res_.set(http::field::cache_control, "no-store");
    if (reply.status == 401) res_.set(http::field::www_authenticate, "Bearer");
    res_.keep_alive(false);
    res_.body() = std::move(reply.body);
    res_.prepare_payload();
    http::async_write(stream_, res_,
                      [self = shared_from_this()](beast::error_code, size_t) { self->Close(); });
  }

  void Close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buf_;
  ApiParser parser_;
  http::response<http::string_body> res_;
  ApiServer::Impl& server_;
};

}  // namespace

void ApiServer::Impl::Accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted) return;
    if (!ec) {
      if (open.load() >= limits.connections) {
        beast::error_code ignored;
        socket.close(ignored);
      } else {
        std::make_shared<Session>(std::move(socket), *this)->Run();
      }
    }
    Accept();
  });
}

common::Result<std::unique_ptr<ApiServer>> ApiServer::Start(const std::string& host, uint16_t port,
                                                            std::string token, ApiPages pages,
                                                            ApiLimits limits) {
  auto impl = std::make_unique<Impl>();
  impl->token = std::move(token);
  impl->pages = std::move(pages);
  impl->limits = limits;
  beast::error_code ec;
  tcp::resolver resolver(impl->io);
  const auto found = resolver.resolve(host, std::to_string(port),
                                      tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || found.empty()) {
    return common::Status::Error("resolve " + host + ": " + (ec ? ec.message() : "no address"));
  }
  const tcp::endpoint ep = found.begin()->endpoint();
  impl->acceptor.open(ep.protocol(), ec);
#ifndef _WIN32
  // A restarted miner can listen again at once; on Windows the same option
  // would let another process take the port, so it is left off there.
  if (!ec) impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
#endif
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return common::Status::Error("listen on " + host + ": " + ec.message());
  impl->port = impl->acceptor.local_endpoint(ec).port();
  Impl* raw = impl.get();
  raw->Accept();
  raw->thread = std::thread([raw] { raw->io.run(); });
  return std::unique_ptr<ApiServer>(new ApiServer(std::move(impl)));
}

ApiServer::ApiServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ApiServer::~ApiServer() {
  net::post(impl_->io, [this] {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
  });
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

uint16_t ApiServer::port() const { return impl_->port; }

}  // namespace kortan
