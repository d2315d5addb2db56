// One stratum session's incoming lines (the input split at newlines), each
// handled as the session's reader does, through to the current work, the
// share queue and the counters. A line that would refuse the login ends the
// input there, as it ends the process.
#include <fcntl.h>

#include <string>

#include "brask/cmd/kortan-gpu/runstate.h"
#include "brask/cmd/kortan-gpu/stratum.h"
#include "brask/cmd/kortan-gpu/stratum_wire.h"
#include "fuzz/check.h"

namespace {

// True when `line` would be taken as a refused login.
bool refusesLogin(std::string_view line) {
  auto msg = kortan::DecodeMessage(line);
  return msg.ok() && msg->method != "job" && msg->error;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int devNull = open("/dev/null", O_WRONLY);
  // A fresh run that is not stopping, whose output goes nowhere.
  kortan::RunState rs;
  rs.SetOutputFd(devNull);

  std::string_view in = fuzz::text(data, size);
  bool loggedIn = false;
  while (!in.empty()) {
    size_t end = in.find('\n');
    end = end == std::string_view::npos ? in.size() : end + 1;
    std::string_view line = in.substr(0, end);
    in.remove_prefix(end);
    if (!loggedIn && refusesLogin(line)) break;
    kortan::HandleLine(rs, line, "127.0.0.1:3341", "1S01abc", "rig", &loggedIn);
    fuzz::check(rs.connected.load() == (loggedIn ? 1u : 0u), "connected does not follow the login");
    fuzz::check(rs.blocks.load() <= rs.accepted.load(), "more blocks than accepted shares");
    std::shared_ptr<const kortan::work> w = rs.cur.load();
    fuzz::check(!w || (w->job && w->hdr && w->stale), "a current work missing a part");
  }
  return 0;
}
