// Pool addresses as the operator writes them in -pool and -http: one rule
// for both options (schemes in any letter case, ports 1-65535, a host in
// every address) and comma-separated lists whose first address is the
// primary. Depends on text folding.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace kortan {

// A stratum pool: plain TCP or TLS to host and port.
struct PoolEndpoint {
  bool tls = false;
  std::string host;  // a name or an address, IPv6 without brackets
  std::string port;  // decimal digits, 1-65535
  // How the log names it: "host:port" for plain TCP as today, with
  // "stratum+ssl://" in front for TLS.
  std::string text;
};

// The parts of an http:// or https:// address a request needs.
struct HTTPTarget {
  bool tls = false;
  std::string host;        // IPv6 without brackets
  std::string port;        // decimal digits, 1-65535; the scheme's own when none is written
  std::string path = "/";  // with the query, as sent on the request line
  std::string hostHeader;  // the Host header: "[::1]:8341", "pool.example" on the default port
};

// "host:port" with brackets around an IPv6 address.
std::string JoinHostPort(std::string_view host, std::string_view port);

// A -pool value: "host:port", "stratum+tcp://host:port", or for TLS
// "stratum+ssl://host:port" or "stratum+tls://host:port", several separated
// by commas. The error says what is wrong with which address.
common::Result<std::vector<PoolEndpoint>> ParsePoolList(std::string_view text);

// One http:// or https:// address.
common::Result<HTTPTarget> ParseHTTPURL(std::string_view url);

// A -http value: http:// or https:// base addresses separated by commas,
// each checked as ParseHTTPURL does; returned as given, blanks around them
// trimmed.
common::Result<std::vector<std::string>> ParseHTTPList(std::string_view text);

}  // namespace kortan
