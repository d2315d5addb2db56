#include "brask/cmd/kortan-gpu/pool_settings.h"

#include <cmath>
#include <cstdlib>

#include "common/platform/tls.h"

namespace kortan {

const char* CertificateCheck(const PoolSettings& s) {
  return s.insecure ? "unchecked" : !s.pinnedSha256.empty() ? "pinned" : "verified";
}

common::Result<PoolSettings> ReadPoolSettings(
    const std::function<const char*(const char*)>& getenv) {
  PoolSettings s;
  auto bad = [](const char* name, const std::string& value, const char* want) {
    return common::Status::Error(std::string(name) + "=" + value + ": " + want);
  };
  if (const char* v = getenv("KORTAN_TLS_FINGERPRINT"); v != nullptr && *v != '\0') {
    s.pinnedSha256 = platform::NormalizeFingerprint(v);
    if (s.pinnedSha256.empty())
      return bad("KORTAN_TLS_FINGERPRINT", v, "not a SHA-256 fingerprint (64 hex digits)");
  }
  if (const char* v = getenv("KORTAN_TLS_INSECURE"); v != nullptr && *v != '\0') {
    const std::string text = v;
    if (text != "0" && text != "1") return bad("KORTAN_TLS_INSECURE", text, "use 1 or 0");
    s.insecure = text == "1";
  }
  if (const char* v = getenv("KORTAN_FAILOVER_AFTER"); v != nullptr && *v != '\0') {
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (*end != '\0' || n < 1 || n > 1000000)
      return bad("KORTAN_FAILOVER_AFTER", v, "not a count of sessions from 1");
    s.failoverAfter = static_cast<int>(n);
  }
  if (const char* v = getenv("KORTAN_PRIMARY_RETRY"); v != nullptr && *v != '\0') {
    char* end = nullptr;
    const double secs = std::strtod(v, &end);
    if (*end != '\0' || !std::isfinite(secs) || secs <= 0 || secs > 1e9)
      return bad("KORTAN_PRIMARY_RETRY", v, "not a number of seconds above 0");
    s.primaryRetry = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(secs));
  }
  return s;
}

}  // namespace kortan
