// The HTTP getwork pool client: a poll for the current job every two seconds
// and a submitter that posts each share on its own and waits for the answer.
// No login, no keepalive and no reconnect logic: every request stands alone.
// Depends on the run state, job changes, the share queue's rules, the status
// record, the HTTP client and the wire format.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "brask/cmd/kortan-gpu/job.h"
#include "brask/cmd/kortan-gpu/pool_settings.h"
#include "brask/cmd/kortan-gpu/runstate.h"
#include "brask/cmd/kortan-gpu/share.h"
#include "brask/cmd/kortan-gpu/stratum_wire.h"

namespace kortan {

// Polls `base` for jobs as `user` until a stop is requested, while a
// submitter task posts the queued shares with `user` and `worker`. `base`
// may list several addresses separated by commas: the run moves to the next
// after `settings.failoverAfter` polls in a row bring no job and, from a
// backup, goes back to the primary once a poll made there every
// `settings.primaryRetry` brings one. Each share goes to the pool whose job
// it was found for. Returns once stopped, after the submitter has ended.
void runHTTP(RunState& rs, const std::string& base, const std::string& user,
             const std::string& worker, const PoolSettings& settings = {});

// The poll address: `base` without trailing "/", then "/work?login=" and the
// user text escaped as a query value.
std::string PollURL(std::string_view base, std::string_view user);

// The submit address: `base` without trailing "/", then "/submit".
std::string SubmitURL(std::string_view base);

// The submit body: {"job_id","login","nonce","worker"} as compact JSON.
std::string SubmitBody(const share& s, std::string_view user, std::string_view worker);

// A poll answer's job: the first JSON value of `body` read as a job; nothing
// when it does not read as one. What follows that value is not looked at.
std::optional<Job> ReadPollJob(std::string_view body);

// The first JSON value of `body` read as a submit answer ("accepted",
// "block", and "error" as the text); all false and empty when it does not
// read as one.
ShareAnswer ReadSubmitAnswer(std::string_view body);

}  // namespace kortan
