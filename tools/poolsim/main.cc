// kortan-poolsim: a local pool for the miner's tests and demos. It serves
// stratum and HTTP getwork on loopback, verifies every share with the
// project's proof of work and prints one line per event on standard output.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "events.h"
#include "faults.h"
#include "front.h"
#include "http.h"
#include "options.h"
#include "pool.h"
#include "replay.h"
#include "stop.h"
#include "stratum.h"

namespace {

// How often the main loop looks at signals, timers and the stop request.
constexpr long kTickNanos = 20'000'000;
constexpr int kMaxJobsPerTick = 100;

int fail(const std::string& message, int code) {
  std::fprintf(stderr, "kortan-poolsim: %s\n", message.c_str());
  return code;
}

// The -verify mode: one tally line, one line per problem; exit 0 when every
// verdict holds.
int VerifyLog(const poolsim::Options& o) {
  std::ifstream file;
  if (o.verify != "-") {
    file.open(o.verify);
    if (!file) return fail("cannot read " + o.verify, 2);
  }
  poolsim::ReplayTally t = poolsim::Replay(o.verify == "-" ? std::cin : file, o.block);
  std::printf(
      "verify jobs=%llu submits=%llu accepted=%llu rejected=%llu blocks=%llu "
      "rechecked=%llu problems=%zu\n",
      static_cast<unsigned long long>(t.jobs), static_cast<unsigned long long>(t.submits),
      static_cast<unsigned long long>(t.accepted), static_cast<unsigned long long>(t.rejected),
      static_cast<unsigned long long>(t.blocks), static_cast<unsigned long long>(t.rechecked),
      t.problems.size());
  for (const std::string& p : t.problems) std::printf("problem %s\n", p.c_str());
  return t.problems.empty() ? 0 : 1;
}

// Reads "fault", "heal" and "job" lines from standard input for the rest of
// the run; other lines are ignored. A "job" is counted in `jobCues` for the
// main loop, which makes the jobs. The thread ends with the process.
void WatchCues(poolsim::FaultSwitch& faults, std::atomic<int>& jobCues) {
  std::thread([&faults, &jobCues] {
    for (std::string line; std::getline(std::cin, line);) {
      if (line == "job") {
        jobCues++;
      } else if (line == "fault") {
        faults.Fault();
        poolsim::Emit("cue", " faults=on");
      } else if (line == "heal") {
        faults.Heal();
        poolsim::Emit("cue", " faults=off");
      }
    }
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace poolsim;
  using Clock = std::chrono::steady_clock;
  common::Result<Options> parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.ok()) {
    if (!(parsed.status() == ErrHelp))
      std::fprintf(stderr, "%s\n", parsed.status().message().c_str());
    std::fprintf(stderr, "Usage of %s:\n%s", argv[0], Usage().c_str());
    return 2;
  }
  const Options& o = *parsed;
  if (!o.verify.empty()) return VerifyLog(o);

  // Signals are taken by the main loop alone; writes to a closed peer fail
  // with an error instead of killing the process.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
  signal(SIGPIPE, SIG_IGN);
  ElapsedMs();  // starts the event clock

  Stop stop;
  common::Result<std::unique_ptr<Pool>> pool = Pool::Create(o, &stop);
  if (!pool.ok()) return fail(pool.status().message(), 2);
  // Static: the cue thread may still use it while the process ends.
  static FaultSwitch faults(o);
  static std::atomic<int> jobCues{0};
  StratumServer stratum(o, **pool, faults);
  HTTPServer http(o, **pool, faults);
  common::Result<DownWindows> down = ParseDownWindows(o.down);
  if (!down.ok()) return fail(down.status().message(), 2);
  const bool fronted = !down->empty();  // the plain ports go through a front too
  common::Result<int> sport = stratum.Listen(fronted ? 0 : o.port);
  if (!sport.ok()) return fail(sport.status().message(), 1);
  common::Result<int> hport = http.Listen(fronted ? 0 : o.http_port);
  if (!hport.ok()) return fail(hport.status().message(), 1);
  // Fronts: the plain ports while a down schedule is given, and the TLS
  // ports when a certificate is.
  std::vector<std::unique_ptr<Front>> fronts;
  auto front = [&](int backend, SSL_CTX* tls, int port) -> common::Result<int> {
    fronts.push_back(std::make_unique<Front>(backend, tls, *down, Clock::now()));
    return fronts.back()->Listen(port);
  };
  std::string listening =
      " stratum=127.0.0.1:" + std::to_string(*sport) + " http=127.0.0.1:" + std::to_string(*hport);
  if (fronted) {
    common::Result<int> fs = front(*sport, nullptr, o.port);
    common::Result<int> fh = front(*hport, nullptr, o.http_port);
    if (!fs.ok() || !fh.ok()) return fail("cannot listen for the plain ports", 1);
    listening =
        " stratum=127.0.0.1:" + std::to_string(*fs) + " http=127.0.0.1:" + std::to_string(*fh);
  }
  if (!o.tls_cert.empty() || !o.tls_key.empty()) {
    common::Result<SSL_CTX*> ctx = ServerContext(o.tls_cert, o.tls_key);
    if (!ctx.ok()) return fail(ctx.status().message(), 2);
    common::Result<int> ts = front(*sport, *ctx, o.tls_port);
    common::Result<int> th = front(*hport, *ctx, o.https_port);
    if (!ts.ok() || !th.ok()) return fail("cannot listen for the TLS ports", 1);
    listening +=
        " stratum_tls=127.0.0.1:" + std::to_string(*ts) + " https=127.0.0.1:" + std::to_string(*th);
  }
  Emit("listening", listening);
  common::Status first = (*pool)->Advance();
  if (!first.ok()) return fail(first.message(), 1);
  stratum.Start();
  http.Start();
  for (auto& f : fronts) f->Start();
  WatchCues(faults, jobCues);

  // A new job for every stratum connection (HTTP sessions see it at their
  // next poll).
  auto nextJob = [&] {
    common::Status st = (*pool)->Advance();
    if (st.ok()) {
      stratum.PushJobs();
    } else {
      Emit("error", " message=" + Quote(st.message()));
    }
  };
  const Clock::time_point start = Clock::now();
  auto seconds = [](double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
  };
  // A flood replaces the job period while the faults are on. A loop round
  // makes at most kMaxJobsPerTick jobs and forgets any further backlog.
  auto period = [&] { return o.flood > 0 && faults.On() ? 1 / o.flood : o.job_every; };
  Clock::time_point next_job = start + seconds(period());
  while (!stop.requested()) {
    timespec tick{0, kTickNanos};
    if (sigtimedwait(&sigs, nullptr, &tick) > 0) stop.Request("signal");
    Clock::time_point now = Clock::now();
    if (o.exit_after > 0 && now >= start + seconds(o.exit_after)) stop.Request("timer");
    for (int cued = jobCues.exchange(0); cued > 0 && !stop.requested(); cued--) {
      Emit("cue", " job=next");
      nextJob();
    }
    double every = period();
    if (every <= 0 || next_job > now + seconds(every)) next_job = now + seconds(every);
    for (int made = 0; every > 0 && now >= next_job && !stop.requested(); made++) {
      if (made == kMaxJobsPerTick) {
        next_job = now + seconds(every);
        break;
      }
      next_job += seconds(every);
      nextJob();
    }
  }
  Emit("exit", " reason=" + stop.reason());
  for (auto& f : fronts) f->Shutdown();
  stratum.Shutdown();
  http.Shutdown();
  Emit("summary", " accepted=" + std::to_string((*pool)->accepted()) +
                      " rejected=" + std::to_string((*pool)->rejected()) +
                      " blocks=" + std::to_string((*pool)->blocks()) +
                      " connections=" + std::to_string(stratum.connections()));
  return 0;
}
