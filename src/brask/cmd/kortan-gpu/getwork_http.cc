#include "brask/cmd/kortan-gpu/getwork_http.h"

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>

namespace kortan {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = beast::error_code;

// One request from resolving to the end of the part of the body that is read,
// as a chain of asynchronous steps on one io_context, so a single deadline
// covers all of them.
class Exchange : public std::enable_shared_from_this<Exchange> {
 public:
  Exchange(asio::io_context& io, const HTTPTarget& target, http::request<http::string_body> req,
           const std::function<bool(std::string_view)>& enough,
           std::chrono::steady_clock::time_point deadline)
      : resolver_(io),
        stream_(io),
        target_(target),
        req_(std::move(req)),
        enough_(enough),
        deadline_(deadline) {
    // The cap is applied by OnBody, which keeps what was read; the parser's
    // own limit would turn a long body into an error. (Boost 1.74 compares a
    // Content-Length with an unset limit as exceeding it, so no boost::none.)
    parser_.body_limit(std::numeric_limits<std::uint64_t>::max());
    // Reads of up to 64 KiB; the buffer would otherwise start at 512 bytes.
    buf_.reserve(64 << 10);
  }

  void Start() {
    resolver_.async_resolve(
        target_.host, target_.port,
        [self = shared_from_this()](error_code ec, tcp::resolver::results_type r) {
          self->OnResolve(ec, r);
        });
  }

  // Ends the exchange now: pending steps finish with an error.
  void Cancel() {
    resolver_.cancel();
    stream_.close();
  }

  bool finished() const { return finished_; }
  const error_code& error() const { return error_; }
  HTTPResponse Take() {
    HTTPResponse r;
    r.status = static_cast<long>(parser_.get().result_int());
    r.body = std::move(parser_.get().body());
    if (r.body.size() > maxBodyBytes) r.body.resize(maxBodyBytes);
    return r;
  }

 private:
  void OnResolve(error_code ec, const tcp::resolver::results_type& r) {
    if (ec) return Finish(ec);
    stream_.expires_at(deadline_);
    stream_.async_connect(r, [self = shared_from_this()](error_code ec, const tcp::endpoint&) {
      if (ec) return self->Finish(ec);
      self->stream_.expires_at(self->deadline_);
      http::async_write(self->stream_, self->req_, [self](error_code ec, size_t) {
        if (ec) return self->Finish(ec);
        self->stream_.expires_at(self->deadline_);
        http::async_read_header(self->stream_, self->buf_, self->parser_,
                                [self](error_code ec, size_t) { self->OnBody(ec); });
      });
    });
  }

  // After the header and after each piece of the body.
  void OnBody(error_code ec) {
    if (ec) return Finish(ec);
    const std::string& body = parser_.get().body();
    if (parser_.is_done() || body.size() >= maxBodyBytes || MayBeEnough(body)) return Finish({});
    stream_.expires_at(deadline_);
    http::async_read_some(stream_, buf_, parser_,
                          [self = shared_from_this()](error_code ec, size_t) { self->OnBody(ec); });
  }

  // Asks `enough` only when the new piece could end a JSON value (a closing
  // bracket or quote, the last letter of true, false or null), so a long
  // body that arrives in many pieces is not re-read at every one.
  bool MayBeEnough(const std::string& body) {
    if (!enough_) return false;
    const std::string_view piece = std::string_view(body).substr(std::min(checked_, body.size()));
    checked_ = body.size();
    return piece.find_first_of("}]\"el") != std::string_view::npos && enough_(body);
  }

  void Finish(error_code ec) {
    error_ = ec;
    finished_ = true;
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  tcp::resolver resolver_;
  beast::tcp_stream stream_;
  HTTPTarget target_;
  http::request<http::string_body> req_;
  beast::flat_buffer buf_;
  http::response_parser<http::string_body> parser_;
  const std::function<bool(std::string_view)>& enough_;
  std::chrono::steady_clock::time_point deadline_;
  size_t checked_ = 0;  // the body's size when MayBeEnough last looked
  bool finished_ = false;
  error_code error_;
};

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

HTTPClient::HTTPClient(Duration limit, std::function<bool(std::string_view)> enough)
    : limit_(limit), enough_(std::move(enough)) {}

common::Result<HTTPResponse> HTTPClient::Get(const std::string& url) {
  return Perform("Get", url, {}, {});
}

common::Result<HTTPResponse> HTTPClient::Post(const std::string& url, std::string_view contentType,
                                              std::string_view body) {
  return Perform("Post", url, contentType, body);
}

common::Result<HTTPResponse> HTTPClient::Perform(const char* verb, const std::string& url,
                                                 std::string_view contentType,
                                                 std::string_view body) {
  auto failed = [&](const std::string& why) {
    return common::Status::Error(std::string(verb) + " \"" + url + "\": " + why);
  };
  auto target = ParseHTTPURL(url);
  if (!target.ok()) return failed(target.status().message());

  const bool post = !contentType.empty() || !body.empty();
  http::request<http::string_body> req{post ? http::verb::post : http::verb::get, target->path, 11};
  req.set(http::field::host,
          target->port == "80" ? target->host : target->host + ":" + target->port);
  if (post) {
    req.set(http::field::content_type, beast::string_view(contentType.data(), contentType.size()));
    req.body() = std::string(body);
  }
  req.prepare_payload();

  asio::io_context io;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit_);
  auto ex = std::make_shared<Exchange>(io, *target, std::move(req), enough_, deadline);
  ex->Start();
  io.run_until(deadline);
  if (!ex->finished()) {
    // Only name resolution is not bounded by the stream's own deadline.
    ex->Cancel();
    io.restart();
    io.run();
    return failed(
        "timed out after " +
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(limit_).count()) +
        " ms");
  }
  if (ex->error()) {
    if (ex->error() == beast::error::timeout) {
      return failed(
          "timed out after " +
          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(limit_).count()) +
          " ms");
    }
    return failed(ex->error().message());
  }
  return ex->Take();
}

common::Result<HTTPTarget> ParseHTTPURL(std::string_view url) {
  constexpr std::string_view scheme = "http://";
  if (url.substr(0, scheme.size()) != scheme) {
    const size_t colon = url.find("://");
    return common::Status::Error(colon == std::string_view::npos
                                     ? std::string("not an http:// address")
                                     : "unsupported protocol scheme \"" +
                                           std::string(url.substr(0, colon)) + "\"");
  }
  url.remove_prefix(scheme.size());
  HTTPTarget t;
  const size_t slash = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, slash);
  if (slash != std::string_view::npos) {
    std::string_view rest = url.substr(slash);
    rest = rest.substr(0, rest.find('#'));
    t.path = rest.empty() || rest[0] != '/' ? "/" + std::string(rest) : std::string(rest);
  }
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  if (!authority.empty() && authority[0] == '[') {  // [v6 address]:port
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return common::Status::Error("bad host in address");
    t.host = std::string(authority.substr(1, close - 1));
    authority.remove_prefix(close + 1);
    if (!authority.empty() && authority[0] == ':') t.port = std::string(authority.substr(1));
  } else if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    t.host = std::string(authority.substr(0, colon));
    t.port = std::string(authority.substr(colon + 1));
  } else {
    t.host = std::string(authority);
  }
  if (t.host.empty()) return common::Status::Error("no host in address");
  if (t.port.empty()) t.port = "80";
  return t;
}

std::string QueryEscape(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (IsUnreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace kortan
