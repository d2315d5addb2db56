#include "brask/cmd/kortan-gpu/job.h"

#include "brask/cmd/kortan-gpu/rawjson.h"
#include "brask/cmd/kortan-gpu/textfold.h"

namespace kortan {

common::Result<Job> decodeJob(std::string_view text) {
  auto members = rawMembers(text);
  if (!members.ok()) return members.status();
  Job j;
  for (const RawMember& m : *members) {
    common::Status s;
    if (equalFold(m.key, "job_id")) {
      s = memberText(m, &j.JobID);
    } else if (equalFold(m.key, "height")) {
      s = memberUint64(m, &j.Height);
    } else if (equalFold(m.key, "header")) {
      // A null header is kept as it came: the header reader reads it as a
      // header with every field zero, which is its rule, not an error.
      if (m.kind == nlohmann::json::value_t::null) {
        j.Header.assign(m.value);
      } else {
        s = memberObject(m, &j.Header);
      }
    } else if (equalFold(m.key, "share_target")) {
      s = memberText(m, &j.ShareTarget);
    } else if (equalFold(m.key, "block_target")) {
      s = memberText(m, &j.BlockTarget);
    } else if (equalFold(m.key, "share_diff")) {
      s = memberUint64(m, &j.ShareDiff);
    }
    if (!s.ok()) return s;
  }
  return j;
}

common::Result<std::string> encodeJob(const Job& j) {
  if (!j.Header.empty() && !rawMembers(j.Header).ok()) {
    return common::Status::Error("job header is not a JSON object");
  }
  std::string out = "{\"job_id\":" + quoteJSON(j.JobID);
  out += ",\"height\":" + std::to_string(j.Height);
  if (!j.Header.empty()) out += ",\"header\":" + j.Header;
  out += ",\"share_target\":" + quoteJSON(j.ShareTarget);
  out += ",\"block_target\":" + quoteJSON(j.BlockTarget);
  out += ",\"share_diff\":" + std::to_string(j.ShareDiff) + "}";
  return out;
}

}  // namespace kortan
