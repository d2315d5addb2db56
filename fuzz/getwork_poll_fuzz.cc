// A getwork poll answer's body on any text: the first JSON value read as a
// job. Once a job reads, whatever follows the value must not change it.
#include <string>

#include "brask/cmd/kortan-gpu/getwork.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(fuzz::text(data, size));
  std::optional<kortan::Job> j = kortan::ReadPollJob(body);
  if (!j) return 0;
  std::optional<kortan::Job> again = kortan::ReadPollJob(body + "\n{\"job_id\":[} trailing");
  fuzz::check(again.has_value(), "text after the job's value spoils it");
  fuzz::check(again->JobID == j->JobID && again->Height == j->Height &&
                  again->Header == j->Header && again->ShareTarget == j->ShareTarget &&
                  again->BlockTarget == j->BlockTarget && again->ShareDiff == j->ShareDiff,
              "text after the job's value changes the job");
  return 0;
}
