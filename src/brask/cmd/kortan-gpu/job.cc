#include "brask/cmd/kortan-gpu/job.h"

#include "brask/cmd/kortan-gpu/rawjson.h"
#include "brask/cmd/kortan-gpu/textfold.h"

namespace kortan {

common::Result<Job> DecodeJob(std::string_view text) {
  auto members = RawMembers(text);
  if (!members.ok()) return members.status();
  Job j;
  for (const RawMember& m : *members) {
    common::Status s;
    if (EqualFold(m.key, "job_id")) {
      s = MemberText(m, &j.JobID);
    } else if (EqualFold(m.key, "height")) {
      s = MemberUint64(m, &j.Height);
    } else if (EqualFold(m.key, "header")) {
      // A null header is kept as it came: the header reader reads it as a
      // header with every field zero, which is its rule, not an error.
      if (m.kind == nlohmann::json::value_t::null) {
        j.Header.assign(m.value);
      } else {
        s = MemberObject(m, &j.Header);
      }
    } else if (EqualFold(m.key, "share_target")) {
      s = MemberText(m, &j.ShareTarget);
    } else if (EqualFold(m.key, "block_target")) {
      s = MemberText(m, &j.BlockTarget);
    } else if (EqualFold(m.key, "share_diff")) {
      s = MemberUint64(m, &j.ShareDiff);
    }
    if (!s.ok()) return s;
  }
  return j;
}

common::Result<std::string> EncodeJob(const Job& j) {
  if (!j.Header.empty() && !RawMembers(j.Header).ok()) {
    return common::Status::Error("job header is not a JSON object");
  }
  std::string out = "{\"job_id\":" + QuoteJSON(j.JobID);
  out += ",\"height\":" + std::to_string(j.Height);
  if (!j.Header.empty()) out += ",\"header\":" + j.Header;
  out += ",\"share_target\":" + QuoteJSON(j.ShareTarget);
  out += ",\"block_target\":" + QuoteJSON(j.BlockTarget);
  out += ",\"share_diff\":" + std::to_string(j.ShareDiff) + "}";
  return out;
}

}  // namespace kortan
