// The local API's requests and answers, apart from the network: the limits
// every request is read under, reading one request from bytes, and the
// answer to it (the bearer token check, the two pages, 404 for anything
// else). The server and the fuzz target share this. Depends on Boost.Beast
// (header-only) and the Keccak hash.
#pragma once

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/status.h"

namespace kortan {

// The bounds on one request: a client that sends more is answered 400 (or
// not at all) and cut off; the time covers reading the request and writing
// the answer.
struct ApiLimits {
  size_t headerBytes = 8 * 1024;
  std::chrono::milliseconds requestTime{5000};
  // Connections served at once; more are closed on accept.
  int connections = 16;
};

// The parser for one request under `limits`: headers only, any body refused.
using ApiParser = boost::beast::http::request_parser<boost::beast::http::empty_body>;
void LimitParser(ApiParser& p, const ApiLimits& limits);

// The parts of a request the answer depends on.
struct ApiRequest {
  std::string method;
  std::string target;
  std::string authorization;  // the Authorization header's value, if any
};

// The request a parser has read.
ApiRequest RequestFrom(const ApiParser::value_type& msg);

// Reads one whole request from `bytes`; an error for anything that is not
// one complete, well-formed request within the limits.
common::Result<ApiRequest> ReadApiRequest(std::string_view bytes, const ApiLimits& limits);

struct ApiReply {
  int status = 200;
  std::string contentType;
  std::string body;
};

// The pages, made at the moment of the request.
struct ApiPages {
  std::function<std::string()> summary;
  std::function<std::string()> metrics;
};

// True when the two texts are equal; the time taken does not depend on
// where they differ or on their lengths.
bool SameSecret(std::string_view a, std::string_view b);

// The answer to `req`: 401 without "Authorization: Bearer <token>" when
// `token` is not empty; GET /summary and GET /metrics (a query is ignored);
// 404 for everything else.
ApiReply AnswerApi(const ApiRequest& req, const std::string& token, const ApiPages& pages);

// The answer to a request that could not be read.
ApiReply BadRequest();

}  // namespace kortan
