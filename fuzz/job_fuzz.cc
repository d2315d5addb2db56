// The pool's job record on any text; a job that reads must write out
// (EncodeJob) and read back into the same job.
#include "brask/cmd/kortan-gpu/job.h"
#include "fuzz/check.h"

namespace {

bool same(const kortan::Job& a, const kortan::Job& b) {
  return a.JobID == b.JobID && a.Height == b.Height && a.Header == b.Header &&
         a.ShareTarget == b.ShareTarget && a.BlockTarget == b.BlockTarget &&
         a.ShareDiff == b.ShareDiff;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  common::Result<kortan::Job> j = kortan::DecodeJob(fuzz::text(data, size));
  if (!j.ok()) return 0;
  common::Result<std::string> text = kortan::EncodeJob(*j);
  fuzz::check(text.ok(), "a decoded job does not encode");
  common::Result<kortan::Job> back = kortan::DecodeJob(*text);
  fuzz::check(back.ok(), "an encoded job does not decode");
  fuzz::check(same(*j, *back), "an encoded job decodes into another job");
  return 0;
}
