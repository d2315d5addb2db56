#include "brask/cmd/kortan-gpu/getwork_http.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <sstream>

#include "brask/cmd/kortan-gpu/pool_address.h"
#include "brask/cmd/kortan-gpu/pool_dial.h"

namespace kortan {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using SteadyClock = std::chrono::steady_clock;
using Parser = http::response_parser<http::string_body>;

constexpr size_t readChunk = 64 << 10;

// A parser for the next answer on the connection. The header may take the
// whole bound; the body's cap is applied while reading, which keeps what was
// read, where the parser's own limit would turn a long body into an error.
// (Boost 1.74 compares a Content-Length with an unset limit as exceeding it,
// so no boost::none.)
std::unique_ptr<Parser> NewParser() {
  auto p = std::make_unique<Parser>();
  p->header_limit(static_cast<std::uint32_t>(maxBodyBytes));
  p->body_limit(std::numeric_limits<std::uint64_t>::max());
  p->eager(true);
  return p;
}

// An interim answer (100 Continue, 103 Early Hints): the final one follows
// on the same connection. 101 would switch protocols, which no request here
// asks for, so it is taken as final.
bool IsInterim(const Parser& p) {
  const unsigned status = p.get().result_int();
  return status >= 100 && status < 200 && status != 101;
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

HTTPClient::HTTPClient(Duration limit, std::function<bool(std::string_view)> enough,
                       PoolSettings settings)
    : limit_(limit), enough_(std::move(enough)), settings_(std::move(settings)) {}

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
  req.set(http::field::host, target->hostHeader);
  req.set(http::field::connection, "close");
  if (post) {
    req.set(http::field::content_type, beast::string_view(contentType.data(), contentType.size()));
    req.body() = std::string(body);
  }
  req.prepare_payload();
  std::ostringstream wire;
  wire << req;
  const std::string request = wire.str();

  const SteadyClock::time_point deadline =
      SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(limit_);
  auto dialed = DialPool(target->host, target->port, target->tls, settings_, deadline);
  if (!dialed.ok()) return failed(dialed.status().message());
  if (target->tls && onTLS_) onTLS_(dialed->fingerprint, dialed->tlsVersion);
  platform::Stream& conn = *dialed->stream;
  auto socketFailed = [&](const char* op, const platform::SocketError& err) {
    return failed(std::string(op) + " " + JoinHostPort(target->host, target->port) + ": " +
                  SocketErrorText(err));
  };

  platform::SocketError err;
  for (size_t sent = 0; sent < request.size();) {
    const long n = conn.Send(request.data() + sent, request.size() - sent, deadline, &err);
    if (n < 0) return socketFailed("write", err);
    sent += static_cast<size_t>(n);
  }

  // Bytes received and not yet parsed, the parser of the current answer, and
  // the bytes its header took (counted with the body against the bound).
  std::string pending;
  std::unique_ptr<Parser> parser = NewParser();
  size_t headerBytes = 0;
  bool headerCounted = false;
  size_t checked = 0;  // the body's size when `enough` last looked
  auto bodyComplete = [&] {
    const std::string& b = parser->get().body();
    if (headerBytes + b.size() >= maxBodyBytes) return true;
    if (!enough_) return false;
    // Asks `enough` only when the new piece could end a JSON value (a
    // closing bracket or quote, the last letter of true, false or null), so
    // a long body that arrives in many pieces is not re-read at every one.
    const std::string_view piece = std::string_view(b).substr(std::min(checked, b.size()));
    checked = b.size();
    return piece.find_first_of("}]\"el") != std::string_view::npos && enough_(b);
  };
  auto answer = [&]() -> common::Result<HTTPResponse> {
    HTTPResponse r;
    r.status = static_cast<long>(parser->get().result_int());
    r.body = std::move(parser->get().body());
    const size_t room = maxBodyBytes - std::min(headerBytes, maxBodyBytes);
    if (r.body.size() > room) r.body.resize(room);
    return r;
  };

  char chunk[readChunk];
  for (;;) {
    // Parse what has arrived, answer after answer.
    while (!pending.empty()) {
      beast::error_code ec;
      const size_t used = parser->put(boost::asio::buffer(pending), ec);
      pending.erase(0, used);
      // The header is taken field by field as it arrives; the call that ends
      // it may take the start of the body too.
      if (!headerCounted) {
        headerCounted = parser->is_header_done();
        headerBytes += headerCounted ? used - std::min(used, parser->get().body().size()) : used;
      }
      if (ec == http::error::need_more) break;
      if (ec == http::error::header_limit) return failed("answer header larger than 1 MiB");
      if (ec) return failed("malformed HTTP answer: " + ec.message());
      if (!parser->is_header_done()) continue;
      if (IsInterim(*parser)) {
        parser = NewParser();
        headerBytes = 0;
        headerCounted = false;
        continue;
      }
      if (parser->is_done()) return answer();
      if (used == 0) break;
    }
    if (parser->is_header_done() && !IsInterim(*parser) && bodyComplete()) return answer();
    const long n = conn.Receive(chunk, sizeof chunk, deadline, &err);
    if (n < 0) return socketFailed("read", err);
    if (n == 0) {
      beast::error_code ec;
      parser->put_eof(ec);
      if (ec || !parser->is_header_done()) return failed("unexpected EOF");
      return answer();
    }
    pending.append(chunk, static_cast<size_t>(n));
  }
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
