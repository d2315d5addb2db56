#include "brask/cmd/kortan-gpu/startup.h"

#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "brask/cmd/kortan-gpu/getwork.h"
#include "brask/cmd/kortan-gpu/gpuloop.h"
#include "brask/cmd/kortan-gpu/lifecycle.h"
#include "brask/cmd/kortan-gpu/offline.h"
#include "brask/cmd/kortan-gpu/signals.h"
#include "brask/cmd/kortan-gpu/stratum.h"
#include "brask/cmd/kortan-gpu/textf.h"
#include "brask/cmd/kortan-gpu/version.h"
#include "brask/gpu/device.h"
#include "brask/qd/selftest.h"
#include "common/platform/files.h"
#include "common/platform/input.h"

namespace kortan {

void fail(RunState& rs, ExitCode code, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string line = VTextf(fmt, args);
  va_end(args);
  // Nothing is cleaned up: the device stays open and the operating system
  // reclaims it with the process.
  rs.WriteLineAndExit(code, line);
}

std::int64_t ApplyBatchBounds(RunState& rs, std::int64_t batch, std::int64_t threads) {
  if (batch < 1) batch = defaultBatch;
  if (batch > maxBatch) {
    rs.WriteLine(Textf("batch %" PRId64 " capped at %" PRId64, batch, maxBatch));
    batch = maxBatch;
  }
  if (threads > 0) {
    rs.WriteLine(Textf("ignoring -threads %" PRId64 "; one GPU uses one launcher (batch %" PRId64
                       ")",
                       threads, batch));
  }
  return batch;
}

Login SplitUser(const std::string& user, const std::string& worker, const std::string& host) {
  Login l{user, worker};
  const size_t i = user.find_first_of(".+");
  if (i != std::string::npos && i > 0) {
    if (worker.empty()) l.worker = user.substr(i + 1);
    l.user = user.substr(0, i);
  }
  if (l.worker.empty()) l.worker = host.empty() ? "default" : host;
  return l;
}

std::string HostName() { return platform::HostName(); }

int Run(int argc, char** argv) { return Run(argc, argv, StartOptions{}); }

int Run(int argc, char** argv, const StartOptions& start) {
  platform::KeepStandardDescriptorsOpen();
  platform::IgnoreBrokenPipes();
  FlagResult flags = ParseFlags(std::vector<std::string>(argv, argv + argc));
  if (flags.exitCode != ExitCode::kOk) {
    // The parser's complaint and the option list go to standard error.
    platform::WriteWhole(2, flags.stderrText.data(), flags.stderrText.size());
    return ExitStatus(flags.exitCode);
  }
  const Options& o = flags.options;
  // The pool settings from the environment are refused like a bad option.
  const common::Result<PoolSettings> poolSettings = ReadPoolSettings(std::getenv);
  if (!poolSettings.ok()) {
    const std::string complaint = "kortan-gpu: " + poolSettings.status().message() + "\n";
    platform::WriteWhole(2, complaint.data(), complaint.size());
    return ExitStatus(ExitCode::kUsage);
  }
  // A pool run never returns from here (it ends the process), so the run
  // state outlives every task that uses it.
  RunState rs(start.timing);
  common::Result<MonitorSettings> settings = ReadMonitorSettings(start.env);
  if (!settings.ok()) fail(rs, ExitCode::kUsage, "%s", settings.status().message().c_str());

  rs.WriteLine(Textf("kortan-gpu %s - VESK Ambrel trov GPU pool miner", version));
  const common::Status selfTest = start.selfTest ? start.selfTest() : qd::SelfTest();
  if (!selfTest.ok()) fail(rs, ExitCode::kSelfTest, "%s", selfTest.message().c_str());
  rs.WriteLine("trov self-test OK (real shard1 block verified)");

  const std::int64_t batch = ApplyBatchBounds(rs, o.batch, o.threads);

  common::Result<std::unique_ptr<gpu::Device>> opened = gpu::Device::Open(o.lib, o.device);
  if (!opened.ok()) fail(rs, ExitCode::kGPU, "GPU: %s", opened.status().message().c_str());
  // Closed on every normal return; an exit with a code leaves it to the
  // operating system.
  std::unique_ptr<gpu::Device> dev = std::move(*opened);
  rs.WriteLine(Textf("GPU device %" PRId64 ": %s", o.device, dev->Name().c_str()));

  const std::int64_t n = o.check >= 1 ? o.check : gateNonces;
  if (common::Status st = crossCheck(*dev, n); !st.ok()) {
    fail(rs, ExitCode::kCrossCheck, "GPU/CPU cross-check failed: %s", st.message().c_str());
  }
  rs.WriteLine(
      Textf("GPU/CPU cross-check OK (%" PRId64 " nonces x 2 heights, bit-exact vs qd.Det)", n));

  if (o.check >= 1) return 0;
  if (o.bench >= 1) {
    bench(rs, *dev, batch, o.bench);
    return 0;
  }

  if (o.user.empty()) {
    rs.WriteLine(std::string("usage: kortan-gpu -pool ") + defaultPool +
                 " -user 1S01<your address> [-worker rig1] [-batch 8192]");
    fail(rs, ExitCode::kNoUser, "       kortan-gpu -check 32");
  }
  const Login login = SplitUser(o.user, o.worker, HostName());

  MarkStarted(rs);
  // Taken before any task starts: once the pool client can report a login,
  // an interrupt must already be a stop request, not the end of the process.
  common::Chan<int>& signals = SubscribeSignals();
  // Lives until the process ends, like the run state.
  Monitor monitor(rs, std::move(*settings));
  monitor.info.worker = login.worker;
  monitor.info.deviceIndex = o.device;
  monitor.info.deviceName = dev->Name();
  monitor.info.batch = batch;
  rs.SetPool(o.http.empty() ? o.pool : o.http, false);
  monitor.Start(start.health, DeviceIdentity{start.health.pciBusId, dev->Name()});
  gpu::Device& d = *dev;
  std::thread([&rs, &d, batch, hooks = monitor.LoopHooks()] {
    gpuLoop(rs, d, batch, hooks);
  }).detach();
  if (poolSettings->insecure) {
    rs.logf("warning: KORTAN_TLS_INSECURE=1: TLS server certificates are not checked");
  }
  if (!o.http.empty()) {
    std::thread([&rs, base = o.http, login, settings = *poolSettings] {
      runHTTP(rs, base, login.user, login.worker, settings);
    }).detach();
  } else {
    std::thread([&rs, pool = o.pool, login, settings = *poolSettings] {
      runStratum(rs, pool, login.user, login.worker, settings);
    }).detach();
  }
  std::thread([&rs] { watchStdin(rs); }).detach();
  Ticker ticker(rs.timing.report);
  const ExitCode code = Supervise(rs, dev->Name(), batch, ticker, signals);
  ExitRun(rs, code, ticker, *dev);
}

}  // namespace kortan
