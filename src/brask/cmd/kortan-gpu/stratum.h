// The stratum pool client: one JSON-RPC 2.0 session per TCP connection (login,
// jobs pushed at any time, shares submitted one at a time and paced by the
// pool's answers, keepalives) and the reconnect loop around the sessions.
// Depends on the run state, job changes, the share queue's rules, the status
// record, the TCP connection, the wire format and the program's identity.
#pragma once

#include <string>
#include <string_view>

#include "brask/cmd/kortan-gpu/pool_address.h"
#include "brask/cmd/kortan-gpu/pool_settings.h"
#include "brask/cmd/kortan-gpu/runstate.h"
#include "brask/cmd/kortan-gpu/timing.h"
#include "common/status.h"

namespace kortan {

// Runs sessions with the pools of `pool` (a -pool value: "host:port", TLS
// and plain URLs, several separated by commas) as `user` and `worker` until
// a stop is requested, logging each lost session and waiting 1, 2, 4, 8, 16,
// 32, 32, ... seconds (the timing's reconnect values) before the next. With
// several pools it moves to the next after `settings.failoverAfter` failed
// sessions in a row and, from a backup, goes back to the primary once it
// answers a try made every `settings.primaryRetry`. Returns once stopped.
void runStratum(RunState& rs, const std::string& pool, const std::string& user,
                const std::string& worker, const PoolSettings& settings = {});

// One connection, from connect to loss: returns the error that ended it. The
// work is cleared when it ends. A refused login ends the process with exit
// status 2 at once.
common::Status stratumSession(RunState& rs, const std::string& pool, const std::string& user,
                              const std::string& worker);

// Handles one incoming line as a session's reader does: a job push goes to
// the current work, the first other line that reads is the login answer (a
// refused login ends the process with exit status 2 at once) and every later
// one answers the latest submit. `loggedIn` is the session's flag, false at
// its start. Lines that do not read are ignored.
void HandleLine(RunState& rs, std::string_view line, const std::string& pool,
                const std::string& user, const std::string& worker, bool* loggedIn);

// The reconnect delay after `delay`: doubled while below `cap`.
Duration NextReconnectDelay(Duration delay, Duration cap);

// A delay in the log's duration form: whole seconds as 1s, 2m8s; shorter or
// fractional ones (test timings) as 10ms, 1.5s.
std::string FormatDelay(Duration d);

}  // namespace kortan
