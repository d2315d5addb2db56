// The local API's request reader and its answer on any bytes a client can
// send: a request is read or refused within the limits; a read one is
// answered 200 only for GET /summary or /metrics with the right token, and
// bytes after a complete request do not change what was read.
#include <string>

#include "brask/cmd/kortan-gpu/api_request.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(fuzz::text(data, size));
  const kortan::ApiLimits limits;
  common::Result<kortan::ApiRequest> req = kortan::ReadApiRequest(bytes, limits);
  if (!req.ok()) return 0;
  const kortan::ApiPages pages{[] { return std::string("{}"); }, [] { return std::string(); }};
  const kortan::ApiReply reply = kortan::AnswerApi(*req, "t0ken", pages);
  fuzz::check(reply.status == 200 || reply.status == 401 || reply.status == 404,
              "an answer other than 200, 401 or 404");
  if (reply.status == 200) {
    const std::string path = req->target.substr(0, req->target.find('?'));
    fuzz::check(req->method == "GET" && (path == "/summary" || path == "/metrics"),
                "200 for something other than GET /summary or /metrics");
    fuzz::check(req->authorization == "Bearer t0ken", "200 without the token");
  }
  common::Result<kortan::ApiRequest> again =
      kortan::ReadApiRequest(bytes + "GET /x HTTP/1.1\r\n\r\n\xff", limits);
  fuzz::check(again.ok() && again->method == req->method && again->target == req->target &&
                  again->authorization == req->authorization,
              "bytes after a complete request change it");
  return 0;
}
