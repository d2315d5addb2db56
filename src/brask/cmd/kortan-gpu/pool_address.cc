#include "brask/cmd/kortan-gpu/pool_address.h"

#include "brask/cmd/kortan-gpu/textfold.h"

namespace kortan {
namespace {

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> SplitCommas(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t comma = text.find(',');
    parts.push_back(Trim(text.substr(0, comma)));
    if (comma == std::string_view::npos) return parts;
    text.remove_prefix(comma + 1);
  }
}

// A port in 1-65535, written in decimal.
common::Status CheckPort(std::string_view port) {
  bool digits = !port.empty() && port.size() <= 5;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') {
      digits = false;
      break;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (!digits || value < 1 || value > 65535)
    return common::Status::Error("invalid port " + Quoted(port) + " (use 1-65535)");
  return {};
}

// Whether `host` can be a host: a name's letters, digits, "-", "." and "_",
// or an IPv6 address's hex digits, ":", "." and a "%" zone (`bracketed`).
bool PlausibleHost(std::string_view host, bool bracketed) {
  for (char c : host) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (alnum || c == '.' || c == '-' || c == '_') continue;
    if (bracketed && (c == ':' || c == '%')) continue;
    return false;
  }
  return !bracketed || host.find(':') != std::string_view::npos;
}

// Splits "host:port" or "[v6]:port" (`defaultPort` when the port is absent
// and one is allowed).
common::Status SplitAuthority(std::string_view authority, std::string_view defaultPort,
                              std::string* host, std::string* port) {
  std::string_view h, p;
  bool hasPort = false;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return common::Status::Error("missing \"]\" in address");
    h = authority.substr(1, close - 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && rest.front() != ':')
      return common::Status::Error("unexpected " + Quoted(rest) + " after address");
    hasPort = !rest.empty();
    if (hasPort) p = rest.substr(1);
  } else if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    h = authority.substr(0, colon);
    p = authority.substr(colon + 1);
    hasPort = true;
    if (h.find(':') != std::string_view::npos)
      return common::Status::Error("too many colons in address (put an IPv6 address in [])");
  } else {
    h = authority;
  }
  if (h.empty()) return common::Status::Error("no host in address");
  if (!PlausibleHost(h, !authority.empty() && authority.front() == '['))
    return common::Status::Error("invalid host " + Quoted(h));
  if (!hasPort || (p.empty() && !defaultPort.empty())) {
    if (defaultPort.empty()) return common::Status::Error("missing port in address");
    p = defaultPort;
  }
  if (common::Status st = CheckPort(p); !st.ok()) return st;
  *host = std::string(h);
  *port = std::string(p);
  return {};
}

common::Result<PoolEndpoint> ParsePool(std::string_view text) {
  PoolEndpoint e;
  std::string_view authority = text;
  if (const size_t sep = text.find("://"); sep != std::string_view::npos) {
    const std::string_view scheme = text.substr(0, sep);
    if (EqualFold(scheme, "stratum+ssl") || EqualFold(scheme, "stratum+tls")) {
      e.tls = true;
    } else if (!EqualFold(scheme, "stratum+tcp")) {
      return common::Status::Error(
          "unsupported scheme " + Quoted(scheme) +
          " (use host:port, stratum+tcp://host:port or stratum+ssl://host:port)");
    }
    authority = text.substr(sep + 3);
  }
  if (common::Status st = SplitAuthority(authority, "", &e.host, &e.port); !st.ok()) return st;
  e.text = (e.tls ? "stratum+ssl://" : "") + JoinHostPort(e.host, e.port);
  return e;
}

// Runs `one` on every comma-separated address; an error names the address
// when there are several.
template <typename T, typename F>
common::Result<std::vector<T>> ParseList(std::string_view text, F one) {
  const std::vector<std::string_view> parts = SplitCommas(text);
  std::vector<T> out;
  for (std::string_view part : parts) {
    auto r = one(part);
    if (!r.ok()) {
      if (parts.size() == 1) return r.status();
      return common::Status::Error("address " + Quoted(part) + ": " + r.status().message());
    }
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace

std::string JoinHostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos)
    return "[" + std::string(host) + "]:" + std::string(port);
  return std::string(host) + ":" + std::string(port);
}

common::Result<std::vector<PoolEndpoint>> ParsePoolList(std::string_view text) {
  return ParseList<PoolEndpoint>(text, ParsePool);
}

common::Result<HTTPTarget> ParseHTTPURL(std::string_view url) {
  HTTPTarget t;
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos)
    return common::Status::Error("not an http:// or https:// address");
  const std::string_view scheme = url.substr(0, sep);
  if (EqualFold(scheme, "https")) {
    t.tls = true;
  } else if (!EqualFold(scheme, "http")) {
    return common::Status::Error("unsupported protocol scheme " + Quoted(scheme));
  }
  url.remove_prefix(sep + 3);
  const size_t slash = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, slash);
  if (slash != std::string_view::npos) {
    std::string_view rest = url.substr(slash);
    rest = rest.substr(0, rest.find('#'));
    t.path = rest.empty() || rest[0] != '/' ? "/" + std::string(rest) : std::string(rest);
  }
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  const std::string_view defaultPort = t.tls ? "443" : "80";
  if (common::Status st = SplitAuthority(authority, defaultPort, &t.host, &t.port); !st.ok())
    return st;
  // RFC 3986: an IPv6 address in brackets; the port only when not the
  // scheme's own.
  const std::string host = t.host.find(':') != std::string::npos ? "[" + t.host + "]" : t.host;
  t.hostHeader = t.port == defaultPort ? host : host + ":" + t.port;
  return t;
}

common::Result<std::vector<std::string>> ParseHTTPList(std::string_view text) {
  return ParseList<std::string>(text, [](std::string_view base) -> common::Result<std::string> {
    if (auto t = ParseHTTPURL(base); !t.ok()) return t.status();
    return std::string(base);
  });
}

}  // namespace kortan
