#include "brask/cmd/kortan-gpu/monitor_settings.h"

#include <charconv>
#include <string_view>

namespace kortan {
namespace {

// A whole decimal number in [lo, hi], nothing else around it.
std::optional<int64_t> WholeIn(std::string_view text, int64_t lo, int64_t hi) {
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) {
    return std::nullopt;
  }
  return v;
}

const char* Set(const EnvLookup& env, const char* name) {
  const char* v = env(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

common::Status Bad(const char* name, const char* value, const char* want) {
  return common::Status::Error(std::string(name) + "=" + value + ": want " + want);
}

}  // namespace

common::Result<Endpoint> ParseEndpoint(const std::string& text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    return common::Status::Error("no host:port");
  }
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return common::Status::Error("an IPv6 host goes in brackets");
  }
  const std::optional<int64_t> port = WholeIn(std::string_view(text).substr(colon + 1), 0, 65535);
  if (host.empty() || !port) return common::Status::Error("no host:port");
  return Endpoint{host, static_cast<uint16_t>(*port)};
}

bool IsLoopbackHost(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

common::Result<MonitorSettings> ReadMonitorSettings(const EnvLookup& env) {
  MonitorSettings s;
  if (const char* v = Set(env, "KORTAN_API")) {
    common::Result<Endpoint> ep = ParseEndpoint(v);
    if (!ep.ok()) return Bad("KORTAN_API", v, "host:port, e.g. 127.0.0.1:4068");
    s.api = *ep;
  }
  if (const char* v = Set(env, "KORTAN_API_TOKEN")) s.apiToken = v;
  if (const char* v = Set(env, "KORTAN_TEMP_LIMIT")) {
    const std::optional<int64_t> t = WholeIn(v, 1, 200);
    if (!t) return Bad("KORTAN_TEMP_LIMIT", v, "whole degrees Celsius from 1 to 200");
    s.tempLimit = static_cast<int>(*t);
    s.tempResume = *s.tempLimit - 15;
  }
  if (const char* v = Set(env, "KORTAN_TEMP_RESUME")) {
    if (!s.tempLimit) return Bad("KORTAN_TEMP_RESUME", v, "KORTAN_TEMP_LIMIT set too");
    const std::optional<int64_t> t = WholeIn(v, 0, *s.tempLimit);
    if (!t) return Bad("KORTAN_TEMP_RESUME", v, "whole degrees Celsius up to KORTAN_TEMP_LIMIT");
    s.tempResume = static_cast<int>(*t);
  }
  if (const char* v = Set(env, "KORTAN_STALL_SEC")) {
    const std::optional<int64_t> t = WholeIn(v, 1, 86400);
    if (!t) return Bad("KORTAN_STALL_SEC", v, "whole seconds from 1 to 86400");
    s.stallSeconds = *t;
  }
  return s;
}

}  // namespace kortan
