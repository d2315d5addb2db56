// What watches a pool run from outside, started only as the operator's
// KORTAN_* settings ask: the GPU health sampler with the thermal pause, the
// local API server, and the hang watchdog. With no setting, nothing here
// starts: no socket, no sensor read, no thread, no line. Depends on the
// settings, health, API and watchdog modules.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brask/cmd/kortan-gpu/api_pages.h"
#include "brask/cmd/kortan-gpu/api_server.h"
#include "brask/cmd/kortan-gpu/gpuloop.h"
#include "brask/cmd/kortan-gpu/health.h"
#include "brask/cmd/kortan-gpu/monitor_settings.h"
#include "brask/cmd/kortan-gpu/nvml_reader.h"
#include "brask/cmd/kortan-gpu/runstate.h"
#include "brask/cmd/kortan-gpu/thermal.h"
#include "brask/cmd/kortan-gpu/watchdog.h"

namespace kortan {

// Where the sensor readers look: the real places in the shipped program; the
// test build of the program points them at stand-ins.
struct HealthSources {
  std::string sysfsRoot = "/sys";
  std::vector<std::string> nvmlPaths = NvmlPaths();
  // The device's PCI bus id when the device library does not tell it.
  std::optional<std::string> pciBusId;
};

// The readers that work for `device`: NVML first, then hwmon for the fields
// NVML left out (hwmon only with a PCI bus id to find the device by).
std::vector<std::unique_ptr<HealthReader>> OpenReaders(const HealthSources& sources,
                                                       const DeviceIdentity& device);

class Monitor {
 public:
  // Starts what `settings` ask for on the run `rs`. The info's fields are
  // set by the caller before Start.
  Monitor(RunState& rs, MonitorSettings settings);
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  RunInfo info;

  // Starts the sampler, the API and the watchdog as asked; logs the API's
  // address, a warning when it is reachable from other machines, and why it
  // could not start (mining goes on without it).
  void Start(const HealthSources& sources, const DeviceIdentity& device);
  // The mining loop's hooks: the pause flag and the call watch, each null
  // when not asked for.
  LoopOptions LoopHooks();
  // The moment's readings and pause state.
  HealthView Health() const;
  // The API server, when it runs (tests read its port).
  ApiServer* api() const { return api_.get(); }

 private:
  void OnReadings(const Readings& r);

  RunState& rs_;
  MonitorSettings settings_;
  std::unique_ptr<ThermalGate> thermal_;
  std::unique_ptr<HealthSampler> sampler_;
  std::unique_ptr<ApiServer> api_;
  CallWatch watch_;
  bool warnedNoTemperature_ = false;
};

}  // namespace kortan
