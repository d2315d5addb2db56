#include "brask/cmd/kortan-gpu/getwork.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "brask/cmd/kortan-gpu/getwork_http.h"
#include "brask/cmd/kortan-gpu/jobs.h"
#include "brask/cmd/kortan-gpu/lifecycle.h"
#include "brask/cmd/kortan-gpu/stratum_wire.h"
#include "brask/cmd/kortan-gpu/submit.h"
#include "common/sync/select.h"

namespace kortan {
namespace {

std::string_view TrimSlashes(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return base;
}

// The text of the first JSON value in `body`, as a stream decoder would take
// it; nothing when it is not JSON.
std::optional<std::string> FirstValue(std::string_view body) {
  std::istringstream in{std::string(body)};
  nlohmann::json ignored;
  try {
    // Reading from a stream stops right after the first value.
    in >> ignored;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  std::streampos end = in.tellg();
  if (end < 0) return std::string(body);
  return std::string(body.substr(0, static_cast<size_t>(end)));
}

// Whether `body` begins with a whole JSON value: all a reader of the poll
// and submit answers looks at. A number at the very end of what has arrived
// may still grow, so it counts only once something follows it.
bool HoldsFirstValue(std::string_view body) {
  std::optional<std::string> value = FirstValue(body);
  if (!value) return false;
  if (value->size() < body.size()) return true;
  const char last = value->empty() ? ' ' : value->back();
  return !(last >= '0' && last <= '9');
}

// Takes shares from the queue and posts them one at a time until a stop.

// Takes shares from the queue and posts them one at a time until a stop.
void Submitter(RunState& rs, const std::string& url, const std::string& user,
               const std::string& worker) {
  HTTPClient client(rs.timing.httpRequest, HoldsFirstValue);
  for (;;) {
    common::Select sel;
    std::optional<share> sh;
    int onStop = sel.OnSignal(rs.stopCh);
    sel.OnRecv(rs.submitCh, sh);
    if (sel.Wait() == onStop) return;
    if (!sh || !prepareSend(rs, *sh)) continue;
    rs.inflightHeight.store(sh->height);
    auto resp = client.Post(url, "application/json", SubmitBody(*sh, user, worker));
    if (!resp.ok()) {
      rs.logf("submit: %s", resp.status().message().c_str());
      continue;
    }
    const ShareAnswer a = ReadSubmitAnswer(resp->body);
    NoteAnswer(rs, {.accepted = a.accepted, .block = a.block, .error = a.text},
               BlockNotice::kSilent);
    emitStatus(rs);
  }
}

}  // namespace

std::string PollURL(std::string_view base, std::string_view user) {
  return std::string(TrimSlashes(base)) + "/work?login=" + QueryEscape(user);
}

std::string SubmitURL(std::string_view base) { return std::string(TrimSlashes(base)) + "/submit"; }

std::string SubmitBody(const share& s, std::string_view user, std::string_view worker) {
  nlohmann::ordered_json body = {
      {"job_id", s.jobID}, {"login", user}, {"nonce", s.nonce}, {"worker", worker}};
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Job> ReadPollJob(std::string_view body) {
  std::optional<std::string> value = FirstValue(body);
  if (!value) return std::nullopt;
  auto j = DecodeJob(*value);
  if (!j.ok()) return std::nullopt;
  return std::move(*j);
}

ShareAnswer ReadSubmitAnswer(std::string_view body) {
  std::optional<std::string> value = FirstValue(body);
  if (!value) return {};
  auto a = DecodeShareAnswer(*value, "error");
  return a.ok() ? *a : ShareAnswer{};
}

void runHTTP(RunState& rs, const std::string& base, const std::string& user,
             const std::string& worker) {
  HTTPClient client(rs.timing.httpRequest, HoldsFirstValue);
  const std::string poll = PollURL(base, user);
  std::thread sub([&rs, url = SubmitURL(base), user, worker] { Submitter(rs, url, user, worker); });
  while (!rs.stopped()) {
    auto resp = client.Get(poll);
    if (!resp.ok()) {
      if (rs.connected.exchange(0) == 1) emitStatus(rs);
      rs.logf("getwork: %s", resp.status().message().c_str());
    } else if (resp->status == 200) {
      if (std::optional<Job> j = ReadPollJob(resp->body)) {
        setJob(rs, std::move(*j));
        if (rs.connected.exchange(1) == 0) emitStatus(rs);
      }
    }
    if (rs.stopCh.WaitFor(rs.timing.poll)) break;
  }
  sub.join();
}

}  // namespace kortan
