// The HTTP client of the getwork mode, on libcurl: GET and POST with one time
// limit for the whole request, a cap on the size of an answer's body, and an
// early end to reading a long body that already holds all its reader needs.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "brask/cmd/kortan-gpu/timing.h"
#include "common/status.h"

typedef void CURL;

namespace kortan {

// The largest answer body read; a longer one fails the request.
inline constexpr size_t maxBodyBytes = 1 << 20;

// A body that has grown past this many bytes is offered to the client's
// `enough` test again each time it grows by as much.
inline constexpr size_t bodyCheckBytes = 64 << 10;

// An answer: the status code and the body, whatever the status.
struct httpResponse {
  long status = 0;
  std::string body;
};

// One connection cache for requests made one at a time; use one client per
// task.
class HTTPClient {
 public:
  // Every request must end within `limit`. When `enough` is given, reading a
  // long body stops, successfully, as soon as `enough` says the part read so
  // far will do (see bodyCheckBytes), so a body that never ends need not
  // fail the request.
  explicit HTTPClient(Duration limit, std::function<bool(std::string_view)> enough = nullptr);
  ~HTTPClient();
  HTTPClient(const HTTPClient&) = delete;
  HTTPClient& operator=(const HTTPClient&) = delete;

  // GET `url`. Errors read like "Get \"<url>\": <reason>".
  common::Result<httpResponse> Get(const std::string& url);

  // POST `body` to `url` with the given content type.
  common::Result<httpResponse> Post(const std::string& url, std::string_view contentType,
                                    std::string_view body);

 private:
  common::Result<httpResponse> perform(const char* verb, const std::string& url);

  CURL* curl_;
  Duration limit_;
  std::function<bool(std::string_view)> enough_;
};

// `text` percent-escaped for a URL query value (letters, digits and "-._~"
// stay as they are).
std::string queryEscape(std::string_view text);

}  // namespace kortan
