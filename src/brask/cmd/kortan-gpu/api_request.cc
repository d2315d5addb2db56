#include "brask/cmd/kortan-gpu/api_request.h"

#include <boost/asio/buffer.hpp>
#include <cstdint>
#include <span>

#include "crypto/sha3/keccak.h"

namespace kortan {

namespace http = boost::beast::http;

void LimitParser(ApiParser& p, const ApiLimits& limits) {
  p.header_limit(static_cast<std::uint32_t>(limits.headerBytes));
  // A GET has no body; a request that announces one is refused.
  p.body_limit(0);
}

common::Result<ApiRequest> ReadApiRequest(std::string_view bytes, const ApiLimits& limits) {
  ApiParser p;
  LimitParser(p, limits);
  p.eager(true);
  boost::beast::error_code ec;
  size_t used = 0;
  while (!p.is_done() && used < bytes.size()) {
    const size_t n = p.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
    if (ec == http::error::need_more) break;
    if (ec) return common::Status::Error(ec.message());
    used += n;
    if (n == 0) break;
  }
  if (!p.is_done()) return common::Status::Error("incomplete request");
  return RequestFrom(p.get());
}

ApiRequest RequestFrom(const ApiParser::value_type& msg) {
  ApiRequest req;
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  if (auto it = msg.find(http::field::authorization); it != msg.end()) {
    req.authorization = std::string(it->value());
  }
  return req;
}

bool SameSecret(std::string_view a, std::string_view b) {
  // Comparing digests makes every comparison the same length, so neither a
  // differing length nor the first differing byte shows in the time.
  auto digest = [](std::string_view s) {
    return sha3::Keccak256(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  };
  const auto da = digest(a), db = digest(b);
  volatile uint8_t diff = 0;
  for (size_t i = 0; i < da.size(); i++) diff = diff | (da[i] ^ db[i]);
  return diff == 0;
}

namespace {

ApiReply Text(int status, std::string body) {
  return ApiReply{status, "text/plain; charset=utf-8", std::move(body)};
}

}  // namespace

ApiReply BadRequest() { return Text(400, "bad request\n"); }

ApiReply AnswerApi(const ApiRequest& req, const std::string& token, const ApiPages& pages) {
  if (!token.empty()) {
    static constexpr std::string_view scheme = "Bearer ";
    const std::string_view auth = req.authorization;
    const bool given = auth.size() > scheme.size() && auth.substr(0, scheme.size()) == scheme;
    if (!given || !SameSecret(auth.substr(scheme.size()), token)) {
      return Text(401, "unauthorized\n");
    }
  }
  const std::string_view path = std::string_view(req.target).substr(0, req.target.find('?'));
  if (req.method == "GET" && path == "/summary") {
    return ApiReply{200, "application/json", pages.summary() + "\n"};
  }
  if (req.method == "GET" && path == "/metrics") {
    return ApiReply{200, "text/plain; version=0.0.4; charset=utf-8", pages.metrics()};
  }
  return Text(404, "not found\n");
}

}  // namespace kortan
