// Share verification with the project's proof of work: the job's header is
// hashed again with the submitted nonce and the determinant is compared with
// the session's share target and the block target.
#pragma once

#include <optional>
#include <string>

#include "common/bigint.h"
#include "template.h"

namespace poolsim {

// Rejection messages, sent to miners as the error's "message".
inline constexpr char kLowDet[] = "low determinant";
inline constexpr char kStaleJob[] = "stale job";
inline constexpr char kBadNonce[] = "bad nonce";

// The pool's judgement of one share.
struct Verdict {
  bool accepted = false;
  bool block = false;         // accepted and meets the block target (or block mode)
  std::string error;          // why it was rejected; empty when accepted
  std::optional<double> det;  // the determinant, once the nonce has been hashed
};

// Judges nonce text `nonce` for job `job_id` against template `t` (the
// current job) and `share_target`. A job id other than t's is stale; a nonce
// that is not the decimal text of a 64-bit unsigned value is bad. With
// `block_mode` every accepted share is a block.
Verdict VerifyShare(const Template& t, const common::BigInt& share_target,
                    const std::string& job_id, const std::string& nonce, bool block_mode);

}  // namespace poolsim
