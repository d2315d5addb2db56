// The local API's HTTP server: one thread of its own serving every
// connection asynchronously, each request read and answered within the
// limits and the connection then closed, so a slow, oversized or garbled
// client costs only its own connection and never the mining. Read-only: it
// only calls the pages it is given. Depends on Boost.Asio/Beast and the
// request module.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "brask/cmd/kortan-gpu/api_request.h"
#include "common/status.h"

namespace kortan {

class ApiServer {
 public:
  // Listens on `host` (an address or a name that resolves to one) at `port`
  // (0: a free one) and starts serving; an error when it cannot listen.
  static common::Result<std::unique_ptr<ApiServer>> Start(const std::string& host, uint16_t port,
                                                          std::string token, ApiPages pages,
                                                          ApiLimits limits = {});
  // Stops serving and waits for the server's thread.
  ~ApiServer();
  ApiServer(const ApiServer&) = delete;
  ApiServer& operator=(const ApiServer&) = delete;

  // The port it listens on.
  uint16_t port() const;

  struct Impl;

 private:
  explicit ApiServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kortan
