#include "brask/cmd/kortan-gpu/stratum.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "brask/cmd/kortan-gpu/failover.h"
#include "brask/cmd/kortan-gpu/format.h"
#include "brask/cmd/kortan-gpu/jobs.h"
#include "brask/cmd/kortan-gpu/lifecycle.h"
#include "brask/cmd/kortan-gpu/stratum_conn.h"
#include "brask/cmd/kortan-gpu/stratum_wire.h"
#include "brask/cmd/kortan-gpu/submit.h"
#include "brask/cmd/kortan-gpu/version.h"
#include "common/sync/select.h"
#include "common/sync/signal.h"

namespace kortan {
namespace {

using Clock = TCPConn::Clock;

// What the reader and the writer of one connection share.
struct Session {
  explicit Session(RunState& rs) : rs(rs) {}

  RunState& rs;
  std::shared_ptr<TCPConn> conn;
  // One request on the wire at a time. It guards no member: `conn` is set
  // before the writer starts, and the wire is what it orders.
  common::Mutex wmu;
  std::atomic<uint64_t> id{0};  // the last request id; the login is 1

  // Writes one request line, whole, within the write time limit.
  common::Status send(const char* method, const std::vector<std::string>& params) {
    std::string line = EncodeRequest(++id, method, params) + "\n";
    common::MutexLock lock(wmu);
    return conn->Write(line, Clock::now() + rs.timing.write);
  }
};

// Sends keepalives and shares until the session is done, a stop arrives or a
// submit cannot be written.
void WriterLoop(Session& s, common::Signal& done) {
  RunState& rs = s.rs;
  Ticker keepalive(rs.timing.keepalive);
  for (;;) {
    common::Select sel;
    std::optional<share> sh;
    int onDone = sel.OnSignal(done);
    int onStop = sel.OnSignal(rs.stopCh);
    sel.OnRecv(rs.submitCh, sh);
    int got = sel.WaitUntil(*keepalive.Next());
    if (got == onDone) return;
    if (got == onStop) {
      s.conn->Close();
      return;
    }
    if (got == common::Select::kTimeout) {
      (void)s.send("keepalived", {});
      keepalive.Advance(Clock::now());
      continue;
    }
    if (!sh || !prepareSend(rs, *sh)) continue;
    std::shared_ptr<const work> w = rs.cur.load();
    std::shared_ptr<common::Signal> stale = w ? w->stale : nullptr;
    rs.inflightHeight.store(sh->height);
    drainAck(rs);
    if (!s.send("submit", {sh->jobID, sh->nonce}).ok()) {
      // The reader's next read fails and ends the session.
      s.conn->Close();
      return;
    }
    waitSettle(rs, stale);
  }
}

// A job from a message member's text, if it reads as one.
void TakeJob(RunState& rs, const std::string& text) {
  if (auto j = DecodeJob(text); j.ok()) setJob(rs, std::move(*j));
}

// Handles the answer to the latest submit (or keepalive).
void HandleAnswer(RunState& rs, const RPCMessage& msg) {
  noteSubmitResult(rs);
  if (msg.error) {
    NoteAnswer(rs, {.accepted = false, .block = false, .error = msg.error->message},
               BlockNotice::kLogged);
    emitStatus(rs);
    return;
  }
  // A result that is no acceptance (a keepalive's, or one that does not
  // read) is no verdict.
  if (!msg.result) return;
  auto a = DecodeShareAnswer(*msg.result);
  if (!a.ok() || !a->accepted) return;
  NoteAnswer(rs, {.accepted = true, .block = a->block, .error = {}}, BlockNotice::kLogged);
  emitStatus(rs);
}

// What a session did, for the failover: whether a job came (the session
// began with no work, so any work is this pool's), and a line to log once
// the login has succeeded.
struct SessionNotes {
  bool gotJob = false;
  std::string afterLogin;
};

// Reads and handles incoming lines until a read fails; returns that error.
common::Status ReadLoop(Session& s, const std::string& pool, const std::string& user,
                        const std::string& worker, SessionNotes* notes) {
  bool loggedIn = false;
  for (;;) {
    auto line = s.conn->ReadLine(Clock::now() + s.rs.timing.readDeadline);
    if (!line.ok()) return line.status();
    HandleLine(s.rs, *line, pool, user, worker, &loggedIn);
    if (loggedIn && !notes->afterLogin.empty()) {
      s.rs.LogLine(notes->afterLogin);
      notes->afterLogin.clear();
    }
    if (!notes->gotJob && s.rs.cur.load()) notes->gotJob = true;
  }
}

// One session with `pool`; `sessionConn` is set to its connection while it
// is open, for a primary that comes back to close it.
common::Status RunSession(RunState& rs, const PoolEndpoint& pool, const std::string& user,
                          const std::string& worker, const PoolSettings& settings,
                          SessionNotes* notes,
                          common::AtomicShared<TCPConn>* sessionConn = nullptr) {
  auto dialed = TCPConn::Dial(pool, rs.timing.connect, settings);
  if (!dialed.ok()) return dialed.status();
  Session s(rs);
  s.conn = *dialed;
  rs.setConn(s.conn);
  rs.SetPool(pool.text, pool.tls);
  if (sessionConn != nullptr) sessionConn->store(s.conn);
  auto closeConn = [&] {
    s.conn->Close();
    rs.ClearConn(s.conn);
    if (sessionConn != nullptr) sessionConn->store(nullptr);
  };
  if (!s.conn->fingerprint().empty()) {
    rs.logf("%s %s to %s, server certificate SHA-256 %s", s.conn->tlsVersion().c_str(),
            CertificateCheck(settings), pool.text.c_str(), s.conn->fingerprint().c_str());
  }

  if (common::Status st = s.send("login", {user, worker, agent}); !st.ok()) {
    closeConn();
    return st;
  }

  common::Signal done;
  std::thread w([&] { WriterLoop(s, done); });
  common::Status err = ReadLoop(s, pool.text, user, worker, notes);
  done.Close();
  clearWork(rs);
  w.join();
  closeConn();
  return err;
}

// Whether the primary answers a connection (TLS included), made within
// the connect limit.
bool PrimaryAnswers(RunState& rs, const PoolEndpoint& primary, const PoolSettings& settings) {
  return DialPool(primary.host, primary.port, primary.tls, settings,
                  Clock::now() + rs.timing.connect)
      .ok();
}

// While a session on a backup runs: tries the primary whenever it is due and,
// once it answers, ends the session so the run goes back to it. Ends when
// `done` closes.
void WatchPrimary(RunState& rs, Failover& failover, const PoolEndpoint& primary,
                  const PoolSettings& settings, common::AtomicShared<TCPConn>& sessionConn,
                  common::Signal& done, std::atomic<bool>& primaryBack) {
  for (;;) {
    common::Select sel;
    int onDone = sel.OnSignal(done);
    int onStop = sel.OnSignal(rs.stopCh);
    int got = sel.WaitUntil(failover.primaryDue());
    if (got == onDone || got == onStop) return;
    if (!PrimaryAnswers(rs, primary, settings)) {
      failover.PrimaryStillDown(Clock::now());
      continue;
    }
    primaryBack.store(true);
    // The session may still be connecting: close it once it has a
    // connection, or let it end on its own.
    while (!done.Closed()) {
      if (std::shared_ptr<TCPConn> c = sessionConn.load()) {
        c->Close();
        return;
      }
      done.WaitFor(std::chrono::milliseconds(10));
    }
    return;
  }
}

}  // namespace

void HandleLine(RunState& rs, std::string_view line, const std::string& pool,
                const std::string& user, const std::string& worker, bool* loggedIn) {
  auto msg = DecodeMessage(line);
  if (!msg.ok()) return;
  if (msg->method == "job") {
    if (msg->params) TakeJob(rs, *msg->params);
    return;
  }
  if (*loggedIn) {
    HandleAnswer(rs, *msg);
    return;
  }
  // The first answer is the login's, whatever its id.
  if (msg->error) {
    rs.LogLineAndExit(ExitCode::kLoginRefused, "login failed: " + msg->error->message);
  }
  rs.connected.store(1);
  rs.logf("logged in to %s as %s.%s", pool.c_str(), user.c_str(), worker.c_str());
  emitStatus(rs);
  if (msg->result) {
    if (auto r = DecodeLoginResult(*msg->result); r.ok() && r->job) setJob(rs, std::move(*r->job));
  }
  *loggedIn = true;
}

common::Status stratumSession(RunState& rs, const std::string& pool, const std::string& user,
                              const std::string& worker) {
  auto pools = ParsePoolList(pool);
  if (!pools.ok()) return pools.status();
  SessionNotes notes;
  return RunSession(rs, pools->front(), user, worker, PoolSettings{}, &notes);
}

Duration NextReconnectDelay(Duration delay, Duration cap) {
  return delay < cap ? delay * 2 : delay;
}

std::string FormatDelay(Duration d) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  if (d % seconds(1) == Duration::zero()) {
    return FormatDuration(std::chrono::duration_cast<seconds>(d).count());
  }
  char buf[64];
  if (d < seconds(1)) {
    std::snprintf(buf, sizeof buf, "%.6gms", std::chrono::duration<double, std::milli>(d).count());
  } else {
    std::snprintf(buf, sizeof buf, "%.9gs", std::chrono::duration<double>(d).count());
  }
  return buf;
}

void runStratum(RunState& rs, const std::string& pool, const std::string& user,
                const std::string& worker, const PoolSettings& settings) {
  auto parsed = ParsePoolList(pool);
  if (!parsed.ok()) {
    rs.logf("pool: %s", parsed.status().message().c_str());  // refused at start already
    return;
  }
  const std::vector<PoolEndpoint> pools = *parsed;
  Failover failover(pools.size(), settings.failoverAfter, settings.primaryRetry);
  Duration delay = rs.timing.reconnectStart;
  std::string afterLogin;
  while (!rs.stopped()) {
    if (failover.PrimaryDue(SteadyNow())) {
      if (PrimaryAnswers(rs, pools.front(), settings)) {
        failover.BackToPrimary();
        afterLogin = "back to primary pool " + pools.front().text;
      } else {
        failover.PrimaryStillDown(SteadyNow());
      }
    }
    SessionNotes notes;
    notes.afterLogin = afterLogin;  // kept until a login on the primary logs it
    common::AtomicShared<TCPConn> sessionConn;
    common::Signal watchDone;
    std::atomic<bool> primaryBack{false};
    std::thread watcher;
    if (failover.onBackup()) {
      watcher = std::thread([&] {
        WatchPrimary(rs, failover, pools.front(), settings, sessionConn, watchDone, primaryBack);
      });
    }
    common::Status err =
        RunSession(rs, pools[failover.current()], user, worker, settings, &notes, &sessionConn);
    watchDone.Close();
    if (watcher.joinable()) watcher.join();
    if (rs.stopped()) return;
    if (notes.afterLogin.empty()) afterLogin.clear();
    rs.connected.store(0);
    emitStatus(rs);
    if (primaryBack.load()) {
      // The backup's session was ended on purpose: straight to the primary.
      clearWork(rs);
      failover.BackToPrimary();
      afterLogin = "back to primary pool " + pools.front().text;
      continue;
    }
    rs.logf("pool connection lost: %s; reconnecting in %s", err.message().c_str(),
            FormatDelay(delay).c_str());
    clearWork(rs);
    if (std::optional<size_t> next = failover.SessionEnded(!notes.gotJob, SteadyNow())) {
      afterLogin.clear();
      rs.logf("switching to pool %s after %d failed sessions", pools[*next].text.c_str(),
              settings.failoverAfter);
    }
    if (rs.stopCh.WaitFor(delay)) return;
    delay = NextReconnectDelay(delay, rs.timing.reconnectCap);
  }
}

}  // namespace kortan
