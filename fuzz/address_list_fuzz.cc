// The -pool and -http address lists on any text: each is refused with a
// reason or gives one address per comma-separated part, every one with a host
// and a port in 1-65535; a stratum address's log text reads back as itself.
#include <algorithm>
#include <string>

#include "brask/cmd/kortan-gpu/pool_address.h"
#include "fuzz/check.h"

namespace {

bool PortInRange(const std::string& port) {
  if (port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const int n = std::stoi(port);
  return n >= 1 && n <= 65535;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = fuzz::text(data, size);
  const size_t parts = static_cast<size_t>(std::count(in.begin(), in.end(), ',')) + 1;

  auto pools = kortan::ParsePoolList(in);
  if (!pools.ok()) {
    fuzz::check(!pools.status().message().empty(), "a refused pool list without a reason");
  } else {
    fuzz::check(pools->size() == parts, "not one pool per comma-separated part");
    for (const kortan::PoolEndpoint& p : *pools) {
      fuzz::check(!p.host.empty() && PortInRange(p.port), "a pool without host or usable port");
      auto again = kortan::ParsePoolList(p.text);
      fuzz::check(again.ok() && again->size() == 1 && again->front().host == p.host &&
                      again->front().port == p.port && again->front().tls == p.tls,
                  "a pool's log text does not read back as the same pool");
    }
  }

  auto bases = kortan::ParseHTTPList(in);
  if (!bases.ok()) {
    fuzz::check(!bases.status().message().empty(), "a refused getwork list without a reason");
  } else {
    fuzz::check(bases->size() == parts, "not one getwork address per comma-separated part");
    for (const std::string& b : *bases) {
      auto t = kortan::ParseHTTPURL(b);
      fuzz::check(t.ok() && !t->host.empty() && PortInRange(t->port) && !t->path.empty() &&
                      t->path[0] == '/',
                  "an accepted getwork address without host, usable port or path");
      fuzz::check(t->hostHeader.find(t->host) != std::string::npos,
                  "a Host header without the host");
    }
  }
  return 0;
}
