// The simulated pool's shared state: the current job template, each session's
// share target with its variable difficulty, the share verdicts and the
// run-wide counters. Both servers (stratum and HTTP) go through it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/bigint.h"
#include "options.h"
#include "stop.h"
#include "template.h"
#include "verify.h"

namespace poolsim {

// One miner's view of the pool: its share target and the variable difficulty
// count. Owned by the server that serves the miner.
struct Session {
  std::string share_target;  // decimal text
  common::BigInt share_target_value;
  int64_t accepts = 0;  // accepted shares since the last raise
};

// A job as handed to one session.
struct Delivery {
  std::shared_ptr<const Template> tmpl;
  std::string share_target;
  uint64_t share_diff = 0;
  std::string json;  // the Job object, compact
};

// The result of one submit.
struct Outcome {
  Verdict verdict;
  std::string share_target;  // the target the share was judged at
  bool retarget = false;     // the session's share target was raised
};

class Pool {
 public:
  // Checks the targets in `o`. There is no job until the first Advance.
  static common::Result<std::unique_ptr<Pool>> Create(const Options& o, Stop* stop);

  // A fresh session at the first share target.
  Session NewSession() const;
  // The current job for session `s`.
  Delivery JobFor(const Session& s) const;
  // Makes the next job the current one and emits its event.
  common::Status Advance();
  // Judges a share of session `s`, counts it and applies the variable
  // difficulty; requests a stop when the accepted-shares limit is reached.
  Outcome Submit(Session& s, const std::string& job_id, const std::string& nonce);

  uint64_t accepted() const { return accepted_.load(); }
  uint64_t rejected() const { return rejected_.load(); }
  uint64_t blocks() const { return blocks_.load(); }

 private:
  Pool(const Options& o, Stop* stop, common::BigInt first_target, std::optional<common::BigInt> max_target)
      : opts_(o),
        stop_(stop),
        first_target_(std::move(first_target)),
        max_target_(std::move(max_target)) {}
  std::shared_ptr<const Template> current() const;

  const Options opts_;
  Stop* const stop_;
  const common::BigInt first_target_;
  const std::optional<common::BigInt> max_target_;  // -vardiff-max; none: raises never stop
  mutable std::mutex mu_;                      // guards cur_ and next_number_
  std::shared_ptr<const Template> cur_;
  uint64_t next_number_ = 1;
  std::atomic<uint64_t> accepted_{0}, rejected_{0}, blocks_{0};
};

// The event fields of a new job template: " id=.. height=.. block_target=.. header=..".
std::string NewJobFields(const Template& t);

// The event fields of job `d` for a session: " id=.. height=.. share_target=.. ...".
std::string JobFields(const Delivery& d);

// The event fields of a submit: job id, nonce, the share target it was judged
// at, the verdict, and the determinant's bits and %g value when computed.
std::string SubmitFields(const std::string& job_id, const std::string& nonce, const Outcome& o);

}  // namespace poolsim
