#include "brask/cmd/kortan-gpu/monitor.h"

#include <thread>

#include "brask/cmd/kortan-gpu/hwmon_reader.h"
#include "brask/cmd/kortan-gpu/nvml_reader.h"

namespace kortan {

std::vector<std::unique_ptr<HealthReader>> OpenReaders(const HealthSources& sources,
                                                       const DeviceIdentity& device) {
  std::vector<std::unique_ptr<HealthReader>> readers;
  if (auto nvml = OpenNvmlReader(sources.nvmlPaths, device)) readers.push_back(std::move(nvml));
  if (device.pciBusId) {
    if (auto hw = OpenHwmonReader(sources.sysfsRoot, *device.pciBusId)) {
      readers.push_back(std::move(hw));
    }
  }
  return readers;
}

Monitor::Monitor(RunState& rs, MonitorSettings settings) : rs_(rs), settings_(std::move(settings)) {
  if (settings_.tempLimit) {
    thermal_ = std::make_unique<ThermalGate>(*settings_.tempLimit, settings_.tempResume);
  }
}

void Monitor::OnReadings(const Readings& r) {
  if (!thermal_) return;
  if (!r.temperatureC) {
    if (!warnedNoTemperature_) {
      rs_.logf("thermal pause off: no temperature reading for this GPU");
      warnedNoTemperature_ = true;
    }
    // An unknown temperature is no sign of cooling: a pause stays.
    return;
  }
  warnedNoTemperature_ = false;
  if (std::optional<std::string> line = thermal_->Observe(*r.temperatureC)) rs_.LogLine(*line);
}

void Monitor::Start(const HealthSources& sources, const DeviceIdentity& device) {
  if (settings_.wantsHealth()) {
    sampler_ = std::make_unique<HealthSampler>(
        [sources, device] { return OpenReaders(sources, device); }, rs_.timing.healthPoll,
        rs_.clock, [this](const Readings& r) { OnReadings(r); });
    sampler_->Start();
  }
  if (settings_.api) {
    const Endpoint& ep = *settings_.api;
    ApiPages pages{[this] { return SummaryJSON(rs_, info, Health()); },
                   [this] { return MetricsText(rs_, info, Health()); }};
    common::Result<std::unique_ptr<ApiServer>> server =
        ApiServer::Start(ep.host, ep.port, settings_.apiToken, std::move(pages));
    if (!server.ok()) {
      rs_.logf("api: %s; running without it", server.status().message().c_str());
    } else {
      api_ = std::move(*server);
      const bool v6 = ep.host.find(':') != std::string::npos;
      rs_.logf("api listening on http://%s%s%s:%u", v6 ? "[" : "", ep.host.c_str(), v6 ? "]" : "",
               static_cast<unsigned>(api_->port()));
      if (!IsLoopbackHost(ep.host)) {
        rs_.logf("warning: api on %s is reachable from other machines%s", ep.host.c_str(),
                 settings_.apiToken.empty() ? " and asks no token (KORTAN_API_TOKEN)" : "");
      }
    }
  }
  if (settings_.stallSeconds) {
    const Duration stall = std::chrono::seconds(*settings_.stallSeconds);
    std::thread([this, stall] {
      RunWatchdog(rs_, watch_, stall, rs_.timing.watchdogCheck);
    }).detach();
  }
}

LoopOptions Monitor::LoopHooks() {
  LoopOptions o;
  if (thermal_) o.paused = &thermal_->flag();
  if (settings_.stallSeconds) o.watch = &watch_;
  return o;
}

HealthView Monitor::Health() const {
  HealthView h;
  if (sampler_) h.readings = sampler_->Latest();
  h.paused = thermal_ && thermal_->paused();
  return h;
}

}  // namespace kortan
