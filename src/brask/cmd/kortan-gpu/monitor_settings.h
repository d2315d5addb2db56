// What the operator asks of the watching side of a pool run, read from the
// KORTAN_* environment variables: the local API's endpoint and token, the
// thermal pause limits and the hang watchdog's time. None set means none of
// it runs: no socket, no sensor, no extra thread. Depends on the standard
// library and the status type only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/status.h"

namespace kortan {

// A host (name or address, IPv6 in brackets) and a TCP port.
struct Endpoint {
  std::string host;
  uint16_t port = 0;
};

struct MonitorSettings {
  std::optional<Endpoint> api;          // KORTAN_API=host:port
  std::string apiToken;                 // KORTAN_API_TOKEN; empty: no token asked
  std::optional<int> tempLimit;         // KORTAN_TEMP_LIMIT, whole degrees Celsius
  int tempResume = 0;                   // KORTAN_TEMP_RESUME, or the limit less 15
  std::optional<int64_t> stallSeconds;  // KORTAN_STALL_SEC

  // True when the run has to read the GPU's sensors.
  bool wantsHealth() const { return api.has_value() || tempLimit.has_value(); }
};

// Looks up one environment variable: null when unset.
using EnvLookup = std::function<const char*(const char*)>;

// Reads the settings; a value that cannot be used is an error naming the
// variable and what it wants. An empty variable counts as unset.
common::Result<MonitorSettings> ReadMonitorSettings(const EnvLookup& env);

// "host:port" with a port from 0 to 65535 (0 picks a free one).
common::Result<Endpoint> ParseEndpoint(const std::string& text);

// True when `host` names this machine's loopback interface only.
bool IsLoopbackHost(const std::string& host);

}  // namespace kortan
