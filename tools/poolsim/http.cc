#include "http.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "events.h"

namespace poolsim {
namespace {

constexpr char kJSON[] = "application/json";
constexpr char kTag[] = " conn=http";

// The string member `key` of `body`, or empty.
std::string member(const nlohmann::json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string SubmitAnswer(bool accepted, bool block, const std::string& error) {
  return nlohmann::json{{"accepted", accepted}, {"block", block}, {"error", error}}.dump();
}

// Answers with status `code` and a plain-text body, as a failing web server
// in front of a pool would.
void FailWith(httplib::Response& res, const std::string& fault) {
  res.status = std::stoi(fault);
  res.set_content(fault == "404" ? "404 page not found" : "Internal Server Error", "text/plain");
}

// Answers with `json` followed by a body that never ends, until the client
// hangs up or `stopping` is set.
void EndlessAfter(httplib::Response& res, std::string json, const std::atomic<bool>& stopping) {
  res.set_chunked_content_provider(
      kJSON, [json = std::move(json), &stopping](size_t offset, httplib::DataSink& sink) {
        static const std::string tail(64 << 10, 'x');
        if (stopping) return false;
        return offset == 0 ? sink.write(json.data(), json.size())
                           : sink.write(tail.data(), tail.size());
      });
}

}  // namespace

HTTPServer::HTTPServer(const Options& o, Pool& pool, const FaultSwitch& faults)
    : opts_(o), pool_(pool), faults_(faults), server_(std::make_unique<httplib::Server>()) {
  // One request per connection: an idle keep-alive connection would hold
  // the shutdown for its whole keep-alive time.
  server_->set_keep_alive_max_count(1);
  server_->Get("/work", [this](const httplib::Request& req, httplib::Response& res) {
    std::string login = req.get_param_value("login");
    std::string who = std::string(kTag) + " login=" + Quote(login);
    if (!opts_.refuse_login.empty()) {
      res.status = 403;
      res.set_content(R"({"error":)" + Quote(opts_.refuse_login) + "}", kJSON);
      Emit("getwork", who + " status=403");
      return;
    }
    std::string fault = FaultFor("/work");
    if (fault == "500" || fault == "404") return FailWith(res, fault);
    if (fault == "slow" && !delay()) return;
    std::lock_guard<std::mutex> lock(mu_);
    bool fresh = sessions_.find(login) == sessions_.end();
    Record& r = RecordOf(login);
    Delivery d = pool_.JobFor(r.session);
    if (fault == "endless") {
      EndlessAfter(res, d.json, stopping_);
    } else {
      res.set_content(d.json, kJSON);
    }
    Emit("getwork", who + " status=200 job=" + d.tmpl->job_id);
    std::string served = d.tmpl->job_id + "/" + d.share_target;
    if (served != r.served) {
      const char* reason = fresh                                        ? "login"
                           : r.served.starts_with(d.tmpl->job_id + "/") ? "vardiff"
                                                                        : "change";
      Emit("job", who + JobFields(d) + " reason=" + reason);
      r.served = served;
    }
  });
  server_->Post("/submit", [this](const httplib::Request& req, httplib::Response& res) {
    nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
      res.status = 400;
      res.set_content(SubmitAnswer(false, false, "bad request"), kJSON);
      Emit("badline", std::string(kTag) + " bytes=" + std::to_string(req.body.size()));
      return;
    }
    std::string login = member(body, "login"), job_id = member(body, "job_id"),
                nonce = member(body, "nonce");
    // Only shares whose answer can be read are judged and counted.
    std::string fault = FaultFor("/submit");
    if (fault == "500" || fault == "404") return FailWith(res, fault);
    if (fault == "slow") {
      if (delay()) res.set_content(SubmitAnswer(false, false, "too slow"), kJSON);
      return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    Outcome o = pool_.Submit(RecordOf(login).session, job_id, nonce);
    const Verdict& v = o.verdict;
    std::string answer = SubmitAnswer(v.accepted, v.block, v.error);
    if (fault == "endless") {
      EndlessAfter(res, answer, stopping_);
    } else {
      res.set_content(answer, kJSON);
    }
    Emit("submit", std::string(kTag) + " login=" + Quote(login) +
                       " worker=" + Quote(member(body, "worker")) + SubmitFields(job_id, nonce, o));
  });
}

HTTPServer::~HTTPServer() { Shutdown(); }

std::string HTTPServer::FaultFor(const char* path) {
  if (opts_.http_fault.empty() || !faults_.On()) return "";
  Emit("httpfault", std::string(kTag) + " path=" + path + " kind=" + opts_.http_fault);
  return opts_.http_fault;
}

bool HTTPServer::delay() {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(opts_.http_delay);
  while (std::chrono::steady_clock::now() < until) {
    if (stopping_) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

HTTPServer::Record& HTTPServer::RecordOf(const std::string& login) {
  auto it = sessions_.find(login);
  if (it == sessions_.end()) it = sessions_.emplace(login, Record{pool_.NewSession(), ""}).first;
  return it->second;
}

common::Result<int> HTTPServer::Listen(int port) {
  if (port == 0) {
    int bound = server_->bind_to_any_port("127.0.0.1");
    if (bound > 0) return bound;
  } else if (server_->bind_to_port("127.0.0.1", port)) {
    return port;
  }
  return common::Status::Error("http listen on port " + std::to_string(port) + " failed");
}

void HTTPServer::Start() {
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

void HTTPServer::Shutdown() {
  stopping_ = true;
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace poolsim
