// A test fixture for the work and share pipeline: a fresh run state with its
// output captured.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "brask/cmd/kortan-gpu/job.h"
#include "brask/cmd/kortan-gpu/jobs.h"
#include "brask/cmd/kortan-gpu/runstate.h"
#include "brask/cmd/kortan-gpu/submit.h"
#include "brask/cmd/kortan-gpu/testutil.h"
#include "brask/cmd/kortan-gpu/timing.h"

namespace kortan {

inline Job MakeJob(std::string id, uint64_t height, std::string shareTarget,
                   std::string blockTarget, std::string header = R"({"Height": 1})") {
  Job j;
  j.JobID = std::move(id);
  j.Height = height;
  j.Header = std::move(header);
  j.ShareTarget = std::move(shareTarget);
  j.BlockTarget = std::move(blockTarget);
  j.ShareDiff = 7;
  return j;
}

class PipelineTest : public ::testing::Test {
 protected:
  RunState rs;
  CapturedOutput out{rs};
};

}  // namespace kortan
