// The pool's job record and its JSON wire form, shared by the stratum and
// HTTP clients, the benchmark and the pool simulator.
// Depends on the raw JSON reader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/status.h"

namespace kortan {

struct Job {
  std::string JobID;        // identifies the job; sent back with every share
  uint64_t Height = 0;      // block height
  std::string Header;       // the header's JSON text, exactly as received
  std::string ShareTarget;  // decimal integer text
  std::string BlockTarget;  // decimal integer text
  uint64_t ShareDiff = 0;   // only logged
};

// Reads a job from the JSON object in `text`, keys "job_id", "height",
// "header", "share_target", "block_target" and "share_diff", matched under
// Unicode simple case folding (EqualFold); other keys are skipped and, for a
// repeated key, the later value wins. A missing key or a JSON null leaves the
// field empty or 0, except that a null header is kept as the text "null"
// (the header reader's all-zero header); a null job is an empty one. A value
// of another JSON type (or "height"/"share_diff" not a whole number from 0
// to 2^64-1) is an error.
common::Result<Job> DecodeJob(std::string_view text);

// The job as a compact JSON object with the keys in the order above; an
// empty Header is left out (so it reads back empty, as "null" would not).
// Fails when Header is not a JSON object (or null).
common::Result<std::string> EncodeJob(const Job& j);

}  // namespace kortan
