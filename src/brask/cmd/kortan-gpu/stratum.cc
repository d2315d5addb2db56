#include "brask/cmd/kortan-gpu/stratum.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "brask/cmd/kortan-gpu/format.h"
#include "brask/cmd/kortan-gpu/lifecycle.h"
#include "brask/cmd/kortan-gpu/runctl.h"
#include "brask/cmd/kortan-gpu/startup.h"
#include "brask/cmd/kortan-gpu/stratum_conn.h"
#include "brask/cmd/kortan-gpu/stratum_wire.h"
#include "brask/cmd/kortan-gpu/submit.h"
#include "brask/cmd/kortan-gpu/work.h"
#include "common/sync/select.h"
#include "common/sync/signal.h"

namespace kortan {
namespace {

using Clock = TCPConn::Clock;

// What the reader and the writer of one connection share.
struct session {
  std::shared_ptr<TCPConn> conn;
  std::mutex wmu;               // one request on the wire at a time
  std::atomic<uint64_t> id{0};  // the last request id; the login is 1

  // Writes one request line, whole, within the write time limit.
  common::Status send(const char* method, const std::vector<std::string>& params) {
    std::string line = encodeRequest(++id, method, params) + "\n";
    std::lock_guard<std::mutex> lock(wmu);
    return conn->Write(line, Clock::now() + timing().write);
  }
};

// Sends keepalives and shares until the session is done, a stop arrives or a
// submit cannot be written.
void writer(session& s, common::Signal& done) {
  Ticker keepalive(timing().keepalive);
  for (;;) {
    common::Select sel;
    std::optional<share> sh;
    int onDone = sel.OnSignal(done);
    int onStop = sel.OnSignal(stopCh());
    sel.OnRecv(submitCh, sh);
    int got = sel.WaitUntil(*keepalive.next());
    if (got == onDone) return;
    if (got == onStop) {
      s.conn->Close();
      return;
    }
    if (got == common::Select::kTimeout) {
      (void)s.send("keepalived", {});
      keepalive.advance(Clock::now());
      continue;
    }
    if (!sh || !prepareSend(*sh)) continue;
    std::shared_ptr<const work> w = cur.load();
    std::shared_ptr<common::Signal> stale = w ? w->stale : nullptr;
    inflightHeight.store(sh->height);
    drainAck();
    if (!s.send("submit", {sh->jobID, sh->nonce}).ok()) {
      // The reader's next read fails and ends the session.
      s.conn->Close();
      return;
    }
    waitSettle(stale);
  }
}

// A job from a message member's text, if it reads as one.
void takeJob(const std::string& text) {
  if (auto j = decodeJob(text); j.ok()) setJob(std::move(*j));
}

// Handles the answer to the latest submit (or keepalive).
void handleAnswer(const rpcMessage& msg) {
  noteSubmitResult();
  if (msg.error) {
    rejected++;
    logLine("share rejected: " + msg.error->message);
    emitStatus();
    return;
  }
  if (!msg.result) return;
  auto a = decodeShareAnswer(*msg.result);
  if (!a.ok() || !a->accepted) return;
  accepted++;
  if (a->block) {
    blocks++;
    logf("BLOCK accepted by pool!");
    if (uint64_t h = inflightHeight.load(); h != 0) closeHeight(h);
  }
  emitStatus();
}

// Reads and handles incoming lines until a read fails; returns that error.
common::Status readLoop(session& s, const std::string& pool, const std::string& user,
                        const std::string& worker) {
  bool loggedIn = false;
  for (;;) {
    auto line = s.conn->ReadLine(Clock::now() + timing().readDeadline);
    if (!line.ok()) return line.status();
    handleLine(*line, pool, user, worker, &loggedIn);
  }
}

}  // namespace

void handleLine(std::string_view line, const std::string& pool, const std::string& user,
                const std::string& worker, bool* loggedIn) {
  auto msg = decodeMessage(line);
  if (!msg.ok()) return;
  if (msg->method == "job") {
    if (msg->params) takeJob(*msg->params);
    return;
  }
  if (*loggedIn) {
    handleAnswer(*msg);
    return;
  }
  // The first answer is the login's, whatever its id.
  if (msg->error) {
    logLineAndExit(ExitCode::kLoginRefused, "login failed: " + msg->error->message);
  }
  connected.store(1);
  logf("logged in to %s as %s.%s", pool.c_str(), user.c_str(), worker.c_str());
  emitStatus();
  if (msg->result) {
    if (auto r = decodeLoginResult(*msg->result); r.ok() && r->job) setJob(std::move(*r->job));
  }
  *loggedIn = true;
}

common::Status stratumSession(const std::string& pool, const std::string& user,
                              const std::string& worker) {
  auto dialed = TCPConn::Dial(pool, timing().connect);
  if (!dialed.ok()) return dialed.status();
  session s;
  s.conn = *dialed;
  setConn(s.conn);
  auto closeConn = [&] {
    s.conn->Close();
    clearConn(s.conn);
  };

  if (common::Status st = s.send("login", {user, worker, agent}); !st.ok()) {
    closeConn();
    return st;
  }

  common::Signal done;
  std::thread w([&] { writer(s, done); });
  common::Status err = readLoop(s, pool, user, worker);
  done.Close();
  clearWork();
  w.join();
  closeConn();
  return err;
}

Duration nextReconnectDelay(Duration delay) {
  return delay < timing().reconnectCap ? delay * 2 : delay;
}

std::string formatDelay(Duration d) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  if (d % seconds(1) == Duration::zero()) {
    return formatDuration(std::chrono::duration_cast<seconds>(d).count());
  }
  char buf[64];
  if (d < seconds(1)) {
    std::snprintf(buf, sizeof buf, "%.6gms", std::chrono::duration<double, std::milli>(d).count());
  } else {
    std::snprintf(buf, sizeof buf, "%.9gs", std::chrono::duration<double>(d).count());
  }
  return buf;
}

void runStratum(const std::string& pool, const std::string& user, const std::string& worker) {
  Duration delay = timing().reconnectStart;
  while (!stopped()) {
    common::Status err = stratumSession(pool, user, worker);
    if (stopped()) return;
    connected.store(0);
    emitStatus();
    logf("pool connection lost: %s; reconnecting in %s", err.message().c_str(),
         formatDelay(delay).c_str());
    clearWork();
    if (stopCh().WaitFor(delay)) return;
    delay = nextReconnectDelay(delay);
  }
}

}  // namespace kortan
