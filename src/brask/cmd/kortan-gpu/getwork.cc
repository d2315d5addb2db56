#include "brask/cmd/kortan-gpu/getwork.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "brask/cmd/kortan-gpu/failover.h"
#include "brask/cmd/kortan-gpu/getwork_http.h"
#include "brask/cmd/kortan-gpu/jobs.h"
#include "brask/cmd/kortan-gpu/lifecycle.h"
#include "brask/cmd/kortan-gpu/pool_address.h"
#include "brask/cmd/kortan-gpu/stratum_wire.h"
#include "brask/cmd/kortan-gpu/submit.h"
#include "common/sync/mutex.h"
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

// Which pool each pool's latest job came from, so a share goes back to the
// pool that gave its job and never to another.
class JobSources {
 public:
  explicit JobSources(size_t pools) : latest_(pools) {}

  void Note(size_t pool, const Job& j) {
    common::MutexLock lock(mu_);
    latest_[pool] = {j.JobID, j.Height};
  }

  // The pool whose latest job the share was found for, if any.
  std::optional<size_t> Of(const share& s) const {
    common::MutexLock lock(mu_);
    for (size_t i = 0; i < latest_.size(); i++) {
      if (latest_[i] && latest_[i]->first == s.jobID && latest_[i]->second == s.height) return i;
    }
    return std::nullopt;
  }

 private:
  mutable common::Mutex mu_;
  std::vector<std::optional<std::pair<std::string, uint64_t>>> latest_ GUARDED_BY(mu_);
};

// Logs each TLS server's certificate fingerprint when it is first seen or
// changes (every request is a connection of its own).
// (The poll loop and the submitter share one per pool.)
using TLSLogger = std::function<void(const std::string&, const std::string&)>;
TLSLogger FingerprintLogger(RunState& rs, const std::string& base, const char* check) {
  auto last = std::make_shared<std::pair<std::mutex, std::string>>();
  return [&rs, base, check, last](const std::string& fp, const std::string& version) {
    std::lock_guard<std::mutex> lock(last->first);
    if (last->second == fp) return;
    last->second = fp;
    rs.logf("%s %s to %s, server certificate SHA-256 %s", version.c_str(), check, base.c_str(),
            fp.c_str());
  };
}

// Takes shares from the queue and posts them one at a time until a stop.
void Submitter(RunState& rs, const std::vector<std::string>& bases, const JobSources& sources,
               const std::vector<TLSLogger>& loggers, const std::string& user,
               const std::string& worker, const PoolSettings& settings) {
  std::vector<std::unique_ptr<HTTPClient>> clients;
  for (const TLSLogger& logger : loggers) {
    clients.push_back(
        std::make_unique<HTTPClient>(rs.timing.httpRequest, HoldsFirstValue, settings));
    clients.back()->OnTLS(logger);
  }
  for (;;) {
    common::Select sel;
    std::optional<share> sh;
    int onStop = sel.OnSignal(rs.stopCh);
    sel.OnRecv(rs.submitCh, sh);
    if (sel.Wait() == onStop) return;
    if (!sh || !prepareSend(rs, *sh)) continue;
    const std::optional<size_t> pool = bases.size() == 1 ? 0 : sources.Of(*sh);
    if (!pool) {
      rs.dropped++;  // its pool's job is gone
      continue;
    }
    rs.inflightHeight.store(sh->height);
    auto resp = clients[*pool]->Post(SubmitURL(bases[*pool]), "application/json",
                                     SubmitBody(*sh, user, worker));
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
             const std::string& worker, const PoolSettings& settings) {
  auto parsed = ParseHTTPList(base);
  const std::vector<std::string> bases =
      parsed.ok() ? *parsed : std::vector<std::string>{base};  // a bad one fails every poll
  std::vector<std::unique_ptr<HTTPClient>> clients;
  std::vector<std::string> polls;
  std::vector<TLSLogger> loggers;
  for (const std::string& b : bases) {
    loggers.push_back(FingerprintLogger(rs, b, CertificateCheck(settings)));
    clients.push_back(
        std::make_unique<HTTPClient>(rs.timing.httpRequest, HoldsFirstValue, settings));
    clients.back()->OnTLS(loggers.back());
    polls.push_back(PollURL(b, user));
  }
  JobSources sources(bases.size());
  Failover failover(bases.size(), settings.failoverAfter, settings.primaryRetry);
  std::thread sub([&rs, &bases, &sources, &loggers, user, worker, settings] {
    Submitter(rs, bases, sources, loggers, user, worker, settings);
  });

  // One poll of pool `i`: its job when it brought one.
  auto poll = [&](size_t i) -> std::optional<Job> {
    auto resp = clients[i]->Get(polls[i]);
    if (!resp.ok()) {
      if (rs.connected.exchange(0) == 1) emitStatus(rs);
      rs.logf("getwork: %s", resp.status().message().c_str());
      return std::nullopt;
    }
    if (resp->status != 200) return std::nullopt;
    return ReadPollJob(resp->body);
  };
  auto take = [&](size_t i, Job j) {
    sources.Note(i, j);
    if (auto target = ParseHTTPURL(bases[i]); target.ok()) rs.SetPool(bases[i], target->tls);
    setJob(rs, std::move(j));
    if (rs.connected.exchange(1) == 0) emitStatus(rs);
  };

  while (!rs.stopped()) {
    if (failover.PrimaryDue(SteadyNow())) {
      std::optional<Job> j = poll(0);
      if (j) {
        clearWork(rs);  // a new pool: its own job and share target from here on
        failover.BackToPrimary();
        rs.logf("back to primary pool %s", bases[0].c_str());
        take(0, std::move(*j));
      } else {
        failover.PrimaryStillDown(SteadyNow());
      }
    } else {
      const size_t i = failover.current();
      std::optional<Job> j = poll(i);
      if (j) take(i, std::move(*j));
      if (std::optional<size_t> next = failover.SessionEnded(!j, SteadyNow())) {
        clearWork(rs);
        rs.logf("switching to pool %s after %d failed sessions", bases[*next].c_str(),
                settings.failoverAfter);
      }
    }
    if (rs.stopCh.WaitFor(rs.timing.poll)) break;
  }
  sub.join();
}

}  // namespace kortan
