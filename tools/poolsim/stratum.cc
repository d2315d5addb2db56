#include "stratum.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

#include "events.h"
#include "front.h"
#include "hostile.h"

namespace poolsim {

using nlohmann::json;

// The misbehaviours one connection shows.
struct Faults {
  int64_t drop_after = 0;
  double drop_every = 0;
  int64_t silent_after = -1;
  bool malformed = false;
  int64_t long_line = 0;
  bool endless_line = false;
  int64_t garbage = 0;
  bool wrong_types = false;
  bool no_answer = false;
  std::string close_at;
};

struct StratumServer::Conn {
  uint64_t id = 0;
  Faults faults;
  int fd = -1;
  std::string tag;  // " conn=<id>", the first field of its events
  std::chrono::steady_clock::time_point opened;
  // Held while a line is handled and for every write, so a job push never
  // lands in the middle of an answer.
  std::mutex mu;
  bool logged_in = false;
  bool silent = false;
  bool hung_up = false;  // our side of the connection is closed
  std::string hangup;    // set by a line's handling: end the connection with this reason
  int64_t lines = 0;
  Session session;
  // Guards the closing of fd; never held across a write, so Shutdown can
  // wake a writer blocked on a miner that does not read.
  std::mutex close_mu;
  bool closed = false;
};

namespace {

using Conn = StratumServer::Conn;

Faults FaultsOf(const Options& o, const FaultSwitch& on, uint64_t conn) {
  if (o.bad_conns > 0 && conn > static_cast<uint64_t>(o.bad_conns)) return Faults{};
  if (!on.On()) return Faults{};
  return Faults{o.drop_after,   o.drop_every, o.silent_after, o.malformed, o.long_line,
                o.endless_line, o.garbage,    o.wrong_types,  o.no_answer, o.close_at};
}

// Lines the miner must ignore as a whole: not JSON, not an object, an error
// that is not an object, a job push whose fields have the wrong types.
const char* const kJunk[] = {
    "",
    "this is not json",
    "[1,2,3]",
    R"({"id":1,"jsonrpc":"2.0","result":null,"error":"not an object"})",
    R"({"jsonrpc":"2.0","method":"job","params":{"job_id":7,"height":"high"}})",
};

// The start of an answer to request `id`. With `odd`, "id" and "jsonrpc"
// have types a miner must not care about.
std::string AnswerHead(const json& id, bool odd = false) {
  if (odd) return R"({"id":{"rpc":)" + id.dump() + R"(},"jsonrpc":2,)";
  return R"({"id":)" + id.dump() + R"(,"jsonrpc":"2.0",)";
}

std::string ResultLine(const std::string& head, const std::string& result) {
  return head + R"("result":)" + result + R"(,"error":null})";
}

std::string ErrorLine(const std::string& head, int code, const std::string& message) {
  return head + R"("result":null,"error":{"code":)" + std::to_string(code) + R"(,"message":)" +
         Quote(message) + "}}";
}

std::string PushLine(const Delivery& d) {
  return R"({"jsonrpc":"2.0","method":"job","params":)" + d.json + "}";
}

// The string at params[i], or empty when there is none.
std::string param(const json& params, size_t i) {
  if (!params.is_array() || i >= params.size() || !params[i].is_string()) return "";
  return params[i].get<std::string>();
}

// Writes `data` whole unless the connection has gone silent or is closed;
// c.mu is held. True when it went out.
bool WriteRaw(Conn& c, const std::string& data) {
  if (c.silent || c.hung_up) return false;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(c.fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes `line` and a newline in one send; see WriteRaw.
bool WriteLine(Conn& c, const std::string& line) { return WriteRaw(c, line + "\n"); }

void SendGarbage(Conn& c, int64_t count, const std::string& job_push) {
  int64_t sent = 0;
  uint64_t bytes = 0;
  for (; sent < count; sent++) {
    std::string line = GarbageLine(static_cast<uint64_t>(sent), job_push);
    if (!WriteLine(c, line)) break;
    bytes += line.size() + 1;
  }
  Emit("garbage", c.tag + " lines=" + std::to_string(sent) + " bytes=" + std::to_string(bytes));
}

// Starts a line and never ends it: writes until the miner hangs up or the
// server stops.
void SendEndless(Conn& c, const std::atomic<bool>& stopping) {
  std::string chunk(64 << 10, 'x');
  uint64_t bytes = 0;
  if (WriteRaw(c, R"({"jsonrpc":"2.0","error":")")) {
    while (!stopping && WriteRaw(c, chunk)) bytes += chunk.size();
  }
  Emit("endless", c.tag + " bytes=" + std::to_string(bytes));
}

// Ends the connection at `step` after the line being handled.
void CloseAt(Conn& c, const char* step, const std::string& extra = "") {
  Emit("closeat", c.tag + " step=" + step + extra);
  c.hangup = "close-at";
}
// Writes `lines` and tells how many went out as event `name`.
void SendLines(Conn& c, const char* name, const std::vector<std::string>& lines) {
  int sent = 0;
  for (const std::string& line : lines) sent += WriteLine(c, line) ? 1 : 0;
  if (sent > 0) Emit(name, c.tag + " lines=" + std::to_string(sent));
}

void SendMalformed(Conn& c) {
  SendLines(c, "malformed", std::vector<std::string>(std::begin(kJunk), std::end(kJunk)));
}

// One valid JSON line of exactly `bytes` bytes (when that is room enough)
// that a miner ignores: its error is a string.
void SendLongLine(Conn& c, int64_t bytes) {
  std::string head = R"({"jsonrpc":"2.0","error":")", tail = R"("})";
  int64_t pad = bytes - static_cast<int64_t>(head.size() + tail.size());
  std::string line = head + std::string(pad > 0 ? pad : 0, 'x') + tail;
  if (c.silent || c.hung_up) return;
  // Told before the write: a miner that refuses the line may close the
  // connection while it is being sent.
  Emit("longline", c.tag + " bytes=" + std::to_string(line.size()));
  WriteLine(c, line);
}

// Closes our side and reads until the miner closes too (or a short while
// has passed), so the miner sees a plain end of stream: closing with its
// unread lines in our buffer would reset the connection instead.
void HangUp(int fd) {
  ::shutdown(fd, SHUT_WR);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  char sink[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count()) + 1) == 0) return;
    ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n == 0 || (n < 0 && errno != EINTR)) return;
  }
}

std::string PeerOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return "unknown";
  char ip[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

}  // namespace

common::Result<int> StratumServer::Listen(int port) {
  common::Result<int> got = ListenLoopback(port, &listen_fd_);
  if (!got.ok()) return common::Status::Error("stratum " + got.status().message());
  return got;
}

void StratumServer::Start() {
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

void StratumServer::AcceptLoop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) {
      if (errno != EINTR && errno != ECONNABORTED)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    uint64_t n = ++connections_;
    std::string tag = " conn=" + std::to_string(n);
    Emit("connect", tag + " peer=" + PeerOf(fd));
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::make_shared<Conn>();
    c->id = n;
    c->faults = FaultsOf(opts_, faults_, n);
    c->fd = fd;
    c->tag = tag;
    c->opened = std::chrono::steady_clock::now();
    c->session = pool_.NewSession();
    if (c->faults.silent_after == 0 && static_cast<int64_t>(n) > opts_.drop_first) {
      c->silent = true;
      Emit("silent", tag);
    }
    std::lock_guard<std::mutex> lock(mu_);
    ReapClosed();
    conns_.push_back(c);
    threads_.emplace_back([this, c] { serve(c); });
  }
}

void StratumServer::ReapClosed() {
  size_t kept = 0;
  for (size_t i = 0; i < conns_.size(); i++) {
    bool closed;
    {
      std::lock_guard<std::mutex> close_lock(conns_[i]->close_mu);
      closed = conns_[i]->closed;
    }
    if (closed) {
      threads_[i].join();  // its serve has returned or is about to
      continue;
    }
    // A live thread is never moved onto itself: assigning to a joinable
    // std::thread ends the process.
    if (kept != i) {
      conns_[kept] = std::move(conns_[i]);
      threads_[kept] = std::move(threads_[i]);
    }
    kept++;
  }
  conns_.resize(kept);
  threads_.resize(kept);
}

void StratumServer::serve(const std::shared_ptr<Conn>& c) {
  std::string buf;
  std::string reason;
  char chunk[1 << 16];
  if (static_cast<int64_t>(c->id) <= opts_.drop_first) reason = "drop-first";
  while (reason.empty()) {
    int timeout = -1;
    if (c->faults.drop_every > 0) {
      auto deadline = c->opened + std::chrono::duration<double>(c->faults.drop_every);
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        reason = "drop-every";
        break;
      }
      timeout = static_cast<int>(left.count()) + 1;
    }
    pollfd p{c->fd, POLLIN, 0};
    int r = ::poll(&p, 1, timeout);
    if (r <= 0) continue;  // a timeout or a signal: look at the deadline again
    ssize_t n = ::recv(c->fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      reason = stopping_ ? "shutdown" : n == 0 ? "eof" : "error";
      break;
    }
    buf.append(chunk, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; reason.empty() && (nl = buf.find('\n', start)) != std::string::npos;
         start = nl + 1) {
      std::string line = buf.substr(start, nl - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::lock_guard<std::mutex> lock(c->mu);
      c->lines++;
      HandleLine(*c, line);
      if (!c->hangup.empty()) reason = c->hangup;
      if (c->faults.silent_after > 0 && c->lines == c->faults.silent_after) {
        c->silent = true;
        Emit("silent", c->tag);
      }
      if (reason.empty() && c->faults.drop_after > 0 && c->lines >= c->faults.drop_after) {
        reason = "drop-after";
      }
    }
    buf.erase(0, start);
    if (reason.empty() && buf.size() > kMaxLine) reason = "too-long";
  }
  {
    std::lock_guard<std::mutex> lock(c->mu);
    c->hung_up = true;
    Emit("disconnect", c->tag + " reason=" + reason + " lines=" + std::to_string(c->lines));
  }
  if (reason.starts_with("drop-") || reason == "close-at") HangUp(c->fd);
  std::lock_guard<std::mutex> close_lock(c->close_mu);
  c->closed = true;
  ::close(c->fd);
}

void StratumServer::HandleLine(Conn& c, const std::string& line) {
  json msg = json::parse(line, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) {
    Emit("badline", c.tag + " bytes=" + std::to_string(line.size()));
    return;
  }
  json id = msg.contains("id") ? msg["id"] : json(nullptr);
  std::string method;
  if (msg.contains("method") && msg["method"].is_string())
    method = msg["method"].get<std::string>();
  json params = msg.contains("params") ? msg["params"] : json(nullptr);
  std::string rpc = " rpc=" + id.dump();

  if (method == "login") {
    std::string who = rpc + " user=" + Quote(param(params, 0)) +
                      " worker=" + Quote(param(params, 1)) + " agent=" + Quote(param(params, 2));
    if (!opts_.refuse_login.empty()) {
      WriteLine(c, ErrorLine(AnswerHead(id), -1, opts_.refuse_login));
      Emit("login", c.tag + who + " result=refused");
      return;
    }
    if (c.faults.close_at == "login") {
      CloseAt(c, "login");
      return;
    }
    c.session = pool_.NewSession();
    Delivery d = pool_.JobFor(c.session);
    if (c.faults.wrong_types) {
      // Lines that are no login answer, then one the miner takes without
      // a job; the job comes as a push.
      SendLines(c, "wrongtypes", WrongTypedLoginLines());
      bool sent = WriteLine(c, WrongTypedLoginAnswer(c.id - 1, id.dump(), d.json));
      Emit("login", c.tag + who + " result=ok");
      c.logged_in = true;
      if (sent) SendJob(c, "login");
    } else {
      bool sent = WriteLine(c, ResultLine(AnswerHead(id), R"({"job":)" + d.json + "}"));
      Emit("login", c.tag + who + " result=ok");
      if (sent) Emit("job", c.tag + JobFields(d) + " reason=login");
      c.logged_in = true;
    }
    if (c.faults.malformed) SendMalformed(c);
    if (c.faults.long_line > 0) SendLongLine(c, c.faults.long_line);
    if (c.faults.garbage > 0) SendGarbage(c, c.faults.garbage, PushLine(d));
    if (c.faults.endless_line) SendEndless(c, stopping_);
  } else if (method == "submit") {
    std::string job_id = param(params, 0), nonce = param(params, 1);
    if (c.faults.close_at == "submit") {
      CloseAt(c, "submit");
      return;
    }
    if (c.faults.close_at == "midline") {
      std::string answer = ResultLine(AnswerHead(id), R"({"accepted":true,"block":false})");
      answer.resize(answer.size() / 2);
      WriteRaw(c, answer);
      CloseAt(c, "midline", " bytes=" + std::to_string(answer.size()));
      return;
    }
    if (c.faults.no_answer && faults_.On()) {
      Emit("unanswered", c.tag + rpc + " job=" + Quote(job_id) + " nonce=" + Quote(nonce));
      return;
    }
    Outcome o = pool_.Submit(c.session, job_id, nonce);
    const Verdict& v = o.verdict;
    if (c.faults.wrong_types) SendLines(c, "wrongtypes", WrongTypedAnswers(id.dump()));
    std::string head = AnswerHead(id, c.faults.wrong_types);
    if (v.accepted) {
      WriteLine(c, ResultLine(head, std::string(R"({"accepted":true,"block":)") +
                                        (v.block ? "true" : "false") + R"(,"status":"OK"})"));
    } else {
      WriteLine(c, ErrorLine(head, -1, v.error));
    }
    Emit("submit", c.tag + rpc + SubmitFields(job_id, nonce, o));
    if (o.retarget) SendJob(c, "vardiff");
  } else if (method == "keepalived") {
    WriteLine(c, ResultLine(AnswerHead(id), R"({"status":"KEEPALIVED"})"));
    Emit("keepalive", c.tag + rpc);
  } else {
    WriteLine(c, ErrorLine(AnswerHead(id), -32601, "method not found"));
    Emit("unknown", c.tag + rpc + " method=" + Quote(method));
  }
}

void StratumServer::SendJob(Conn& c, const char* reason) {
  if (c.faults.malformed) SendMalformed(c);
  Delivery d = pool_.JobFor(c.session);
  if (c.faults.wrong_types) SendLines(c, "wrongtypes", WrongTypedJobPushes(d.json));
  if (WriteLine(c, PushLine(d))) {
    Emit("job", c.tag + JobFields(d) + " reason=" + reason);
  }
}

void StratumServer::PushJobs() {
  std::vector<std::shared_ptr<Conn>> conns;
  {
    std::lock_guard<std::mutex> lock(mu_);
    conns = conns_;
  }
  for (const auto& c : conns) {
    std::lock_guard<std::mutex> lock(c->mu);
    if (c->logged_in) SendJob(*c, "change");
  }
}

void StratumServer::Shutdown() {
  if (stopping_.exchange(true)) return;
  if (listen_fd_ >= 0) {
    // Wakes the acceptor's accept call on Linux.
    ::shutdown(listen_fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    ::close(listen_fd_);
  }
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& c : conns_) {
    std::lock_guard<std::mutex> close_lock(c->close_mu);
    if (!c->closed) ::shutdown(c->fd, SHUT_RDWR);
  }
  for (std::thread& t : threads_) t.join();
}

}  // namespace poolsim
