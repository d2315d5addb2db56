// The pool's block templates: a header built with the project's header
// writer, with realistic fields that change from job to job.
#pragma once

#include <cstdint>
#include <string>

#include "brask/qd/header.h"
#include "common/bigint.h"
#include "common/status.h"

namespace poolsim {

// The difficulty written into every header; its mining target (3e18) is out
// of reach of these determinants, so blocks come only from -block-target or -block.
inline constexpr uint64_t kDifficulty = 1000000000;

// One job as the pool hands it out, before a session's share target is added.
struct Template {
  uint64_t number = 0;       // 1 for the first job, then 2, 3, ...
  std::string job_id;        // the job id sent to miners
  uint64_t height = 0;       // block height of the header
  qd::Header header;         // the header, Witness empty
  std::string header_json;   // the header as the header writer wrote it
  std::string block_target;  // decimal text sent to miners
  common::BigInt block_target_value;
};

// Builds job `number` at `height`, created at `unix_time`. An empty
// `block_target` means the mining target of the header's difficulty.
common::Result<Template> MakeTemplate(uint64_t number, uint64_t height,
                                      const std::string& block_target, int64_t unix_time);

// A job from the text miners get: its id, the header JSON and the block
// target (empty: the mining target of the header's difficulty). The height
// is the header's; `number` stays 0.
common::Result<Template> TemplateFromJSON(const std::string& job_id, const std::string& header_json,
                                          const std::string& block_target);

}  // namespace poolsim
