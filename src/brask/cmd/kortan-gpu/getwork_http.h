// The HTTP client of the getwork mode: GET and POST of http:// and https://
// addresses with one time limit for the whole request (connecting, TLS,
// sending, reading), interim (1xx) answers read past to the final one, a cap
// on the part of an answer that is read, and an early end to reading a body
// that already holds all its reader needs. Requests and answers are written
// and parsed by Boost.Beast over the pool connection of `pool_dial`.
// Depends on the timing, the pool addresses and connecting to a pool.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "brask/cmd/kortan-gpu/pool_settings.h"
#include "brask/cmd/kortan-gpu/timing.h"
#include "common/status.h"

namespace kortan {

// No more of an answer than this is read, its header and body counted
// together: a longer header is an error, and reading a body stops there and
// the answer is what was read, whatever its status.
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
  explicit HTTPClient(Duration limit, std::function<bool(std::string_view)> enough = nullptr,
                      PoolSettings settings = {});

  // Called after each TLS handshake with the server's certificate
  // fingerprint and the TLS version.
  void OnTLS(std::function<void(const std::string&, const std::string&)> f) { onTLS_ = f; }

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
  PoolSettings settings_;
  std::function<void(const std::string&, const std::string&)> onTLS_;
};

// `text` percent-escaped for a URL query value (letters, digits and "-._~"
// stay as they are).
std::string QueryEscape(std::string_view text);

}  // namespace kortan
