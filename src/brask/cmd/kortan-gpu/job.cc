#include "brask/cmd/kortan-gpu/job.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "brask/cmd/kortan-gpu/rawjson.h"

namespace kortan {
namespace {

using json = nlohmann::json;
using Kind = json::value_t;

common::Status typeError(const RawMember& m, const char* want) {
  return common::Status::Error("job key \"" + m.key + "\": want " + want);
}

common::Status readString(const RawMember& m, std::string* out) {
  if (m.kind == Kind::null) return {};
  if (m.kind != Kind::string) return typeError(m, "a string");
  *out = json::parse(m.value, nullptr, false).get<std::string>();
  return {};
}

common::Status readUint64(const RawMember& m, uint64_t* out) {
  if (m.kind == Kind::null) return {};
  // Negative numbers, fractions, exponents and numbers beyond 64 bits reach
  // here as other kinds.
  if (m.kind != Kind::number_unsigned) return typeError(m, "an unsigned 64-bit integer");
  std::from_chars(m.value.data(), m.value.data() + m.value.size(), *out);
  return {};
}

common::Status readObject(const RawMember& m, std::string* out) {
  if (m.kind == Kind::null) return {};
  if (m.kind != Kind::object) return typeError(m, "an object");
  out->assign(m.value);
  return {};
}

std::string quote(const std::string& s) {
  return json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

common::Result<Job> decodeJob(std::string_view text) {
  auto members = rawMembers(text);
  if (!members.ok()) return members.status();
  Job j;
  for (const RawMember& m : *members) {
    common::Status s;
    if (equalFold(m.key, "job_id")) {
      s = readString(m, &j.JobID);
    } else if (equalFold(m.key, "height")) {
      s = readUint64(m, &j.Height);
    } else if (equalFold(m.key, "header")) {
      s = readObject(m, &j.Header);
    } else if (equalFold(m.key, "share_target")) {
      s = readString(m, &j.ShareTarget);
    } else if (equalFold(m.key, "block_target")) {
      s = readString(m, &j.BlockTarget);
    } else if (equalFold(m.key, "share_diff")) {
      s = readUint64(m, &j.ShareDiff);
    }
    if (!s.ok()) return s;
  }
  return j;
}

common::Result<std::string> encodeJob(const Job& j) {
  if (!j.Header.empty() && !rawMembers(j.Header).ok()) {
    return common::Status::Error("job header is not a JSON object");
  }
  std::string out = "{\"job_id\":" + quote(j.JobID);
  out += ",\"height\":" + std::to_string(j.Height);
  out += ",\"header\":" + (j.Header.empty() ? std::string("null") : j.Header);
  out += ",\"share_target\":" + quote(j.ShareTarget);
  out += ",\"block_target\":" + quote(j.BlockTarget);
  out += ",\"share_diff\":" + std::to_string(j.ShareDiff) + "}";
  return out;
}

}  // namespace kortan
