#include "replay.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "brask/qd/parse_big.h"
#include "events.h"
#include "template.h"
#include "verify.h"

namespace poolsim {
namespace {

// The end of the JSON string literal that starts at `open`, or npos.
size_t StringEnd(const std::string& s, size_t open) {
  for (size_t i = open + 1; i < s.size(); i++) {
    if (s[i] == '\\') {
      i++;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return std::string::npos;
}

std::string field(const EventLine& e, const char* key) {
  auto it = e.fields.find(key);
  return it == e.fields.end() ? "" : it->second;
}

// The problem with submit `e` judged again against `t`, or empty.
std::string recheck(const EventLine& e, const Template& t, bool block_mode) {
  std::optional<common::BigInt> target = qd::ParseBig(field(e, "share_target"));
  if (!target) return "unreadable share_target";
  Verdict v = VerifyShare(t, *target, field(e, "job"), field(e, "nonce"), block_mode);
  bool accepted = field(e, "result") == "accepted";
  if (v.accepted != accepted) {
    return accepted ? "accepted but " + v.error : "rejected but meets the target";
  }
  if (!accepted && v.error != field(e, "error")) return "rejected for " + v.error;
  if (v.block != (field(e, "block") == "true")) return "block flag wrong";
  if (v.det && Bits(*v.det) != field(e, "bits")) return "determinant is " + Bits(*v.det);
  return "";
}

}  // namespace

bool ParseEventLine(const std::string& line, EventLine* out) {
  size_t sp = line.find(' ');
  if (sp == 0 || sp == std::string::npos) return false;
  out->name = line.substr(0, sp);
  out->fields.clear();
  size_t i = sp;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') i++;
    if (i == line.size()) break;
    size_t eq = line.find('=', i);
    if (eq == std::string::npos) return false;
    std::string key = line.substr(i, eq - i);
    std::string& value = out->fields[key];
    size_t start = eq + 1;
    if (key == "header") {
      value = line.substr(start);
      break;
    }
    if (start < line.size() && line[start] == '"') {
      size_t end = StringEnd(line, start);
      if (end == std::string::npos) return false;
      nlohmann::json s = nlohmann::json::parse(line.substr(start, end - start), nullptr, false);
      if (!s.is_string()) return false;
      value = s.get<std::string>();
      i = end;
    } else {
      size_t end = line.find(' ', start);
      if (end == std::string::npos) end = line.size();
      value = line.substr(start, end - start);
      i = end;
    }
  }
  return true;
}

ReplayTally Replay(std::istream& log, bool block_mode) {
  ReplayTally tally;
  std::map<std::string, std::shared_ptr<const Template>> jobs;
  std::string line;
  EventLine e;
  while (std::getline(log, line)) {
    if (!ParseEventLine(line, &e)) continue;
    std::string where = "t=" + field(e, "t") + " ";
    if (e.name == "newjob") {
      tally.jobs++;
      common::Result<Template> t =
          TemplateFromJSON(field(e, "id"), field(e, "header"), field(e, "block_target"));
      if (!t.ok()) {
        tally.problems.push_back(where + "newjob: " + t.status().message());
        continue;
      }
      std::string id = t->job_id;
      jobs[id] = std::make_shared<const Template>(std::move(*t));
      continue;
    }
    if (e.name != "submit") continue;
    tally.submits++;
    bool accepted = field(e, "result") == "accepted";
    (accepted ? tally.accepted : tally.rejected)++;
    if (field(e, "block") == "true") tally.blocks++;
    if (!accepted && field(e, "error") == kStaleJob) continue;
    auto it = jobs.find(field(e, "job"));
    if (it == jobs.end()) {
      tally.problems.push_back(where + "submit for unknown job " + Quote(field(e, "job")));
      continue;
    }
    tally.rechecked++;
    std::string problem = recheck(e, *it->second, block_mode);
    if (!problem.empty()) {
      tally.problems.push_back(where + "nonce " + Quote(field(e, "nonce")) + ": " + problem);
    }
  }
  return tally;
}

}  // namespace poolsim
