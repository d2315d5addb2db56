// The HTTP client of the getwork mode, on Boost.Beast (header-only, the same
// on Linux and Windows): GET and POST of plain http:// addresses with one time
// limit for the whole request, a cap on the part of an answer's body that is
// read, and an early end to reading a body that already holds all its reader
// needs. Depends on the timing and Boost.Beast.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "brask/cmd/kortan-gpu/timing.h"
#include "common/status.h"

namespace kortan {

// No more of an answer's body than this is read: reading stops there and the
// answer is what was read, whatever its status.
inline constexpr size_t maxBodyBytes = 1 << 20;

// An answer: the status code and the body (up to maxBodyBytes), whatever the
// status.
struct HTTPResponse {
  long status = 0;
  std::string body;
};

// Makes requests one at a time, each on its own connection; use one client
// per task.
class HTTPClient {
 public:
  // Every request must end within `limit`. When `enough` is given, reading a
  // body stops, successfully, as soon as `enough` says the part read so far
  // will do, so a pool that keeps the body open past a whole answer does not
  // fail the request.
  explicit HTTPClient(Duration limit, std::function<bool(std::string_view)> enough = nullptr);

  // GET `url`. Errors read like "Get \"<url>\": <reason>".
  common::Result<HTTPResponse> Get(const std::string& url);

  // POST `body` to `url` with the given content type.
  common::Result<HTTPResponse> Post(const std::string& url, std::string_view contentType,
                                    std::string_view body);

 private:
  common::Result<HTTPResponse> Perform(const char* verb, const std::string& url,
                                       std::string_view contentType, std::string_view body);

  Duration limit_;
  std::function<bool(std::string_view)> enough_;
};

// The parts of an http:// address a request needs.
struct HTTPTarget {
  std::string host;
  std::string port = "80";
  std::string path = "/";  // with the query, as sent on the request line
};

// Splits `url`; an error for another scheme or no host.
common::Result<HTTPTarget> ParseHTTPURL(std::string_view url);

// `text` percent-escaped for a URL query value (letters, digits and "-._~"
// stay as they are).
std::string QueryEscape(std::string_view text);

}  // namespace kortan
