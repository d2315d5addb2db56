#include "brask/cmd/kortan-gpu/api_pages.h"

#include <chrono>
#include <cinttypes>
#include <cmath>
#include <nlohmann/json.hpp>

#include "brask/cmd/kortan-gpu/format.h"
#include "brask/cmd/kortan-gpu/lifecycle.h"
#include "brask/cmd/kortan-gpu/textf.h"
#include "brask/cmd/kortan-gpu/version.h"

namespace kortan {
namespace {

// One load of everything a page shows, so the two pages read alike.
struct Moment {
  uint64_t accepted, rejected, dropped, blocks, hashes;
  bool connected;
  double rate;         // over the last report period; 0 while paused
  double averageRate;  // since the run began
  double uptime;       // seconds, with the fraction
};

Moment Take(RunState& rs, const HealthView& health) {
  Moment m{};
  m.accepted = rs.accepted.load();
  m.rejected = rs.rejected.load();
  m.dropped = rs.dropped.load();
  m.blocks = rs.blocks.load();
  m.hashes = rs.hashCount.load();
  m.connected = rs.connected.load() == 1;
  {
    common::MutexLock lock(rs.rateMu);
    m.rate = rs.rate;
  }
  if (health.paused) m.rate = 0;
  if (std::optional<Duration> up = SinceStarted(rs)) {
    m.uptime = std::chrono::duration<double>(*up).count();
  }
  m.averageRate = m.uptime > 0 ? static_cast<double>(m.hashes) / m.uptime : 0;
  return m;
}

// A Prometheus label value: backslash, double quote and line feed escaped.
std::string LabelValue(const std::string& v) {
  std::string out;
  for (char c : v) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// A sample value in the exposition format (Go's float syntax: NaN, +Inf).
std::string SampleValue(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  return FormatRate(v).value_or("0");
}

class Page {
 public:
  explicit Page(std::string labels) : labels_(std::move(labels)) {}

  void Add(const char* name, const char* type, const char* help, double v,
           const std::string& extraLabels = "") {
    text_ += Textf("# HELP %s %s\n# TYPE %s %s\n%s{%s%s} %s\n", name, help, name, type, name,
                   labels_.c_str(), extraLabels.c_str(), SampleValue(v).c_str());
  }
  std::string text() && { return std::move(text_); }

 private:
  std::string labels_;
  std::string text_;
};

}  // namespace

std::string BackendOf(const std::string& deviceName) {
  if (deviceName.rfind("CPU:", 0) == 0) return "cpu";
  if (deviceName.rfind("OpenCL:", 0) == 0) return "opencl";
  return "cuda";
}

std::string SummaryJSON(RunState& rs, const RunInfo& info, const HealthView& health) {
  const Moment m = Take(rs, health);
  nlohmann::json j;
  // The status record's members, as that line carries them.
  j["accepted"] = m.accepted;
  j["blocks"] = m.blocks;
  j["connected"] = m.connected;
  j["hashrate"] = m.rate;
  j["rejected"] = m.rejected;
  j["type"] = "status";
  j["uptime_sec"] = static_cast<int64_t>(m.uptime);
  j["dropped"] = m.dropped;
  j["version"] = version;
  j["worker"] = info.worker;
  const RunState::PoolInUse pool = rs.Pool();
  j["pool"] = {{"address", pool.address}, {"connected", m.connected}, {"tls", pool.tls}};
  j["device"] = {{"index", info.deviceIndex},
                 {"name", info.deviceName},
                 {"backend", BackendOf(info.deviceName)},
                 {"batch", info.batch}};
  j["hashrate_15s"] = m.rate;
  j["hashrate_avg"] = m.averageRate;
  j["hashes"] = m.hashes;
  j["shares"] = {{"accepted", m.accepted},
                 {"rejected", m.rejected},
                 {"dropped", m.dropped},
                 {"blocks", m.blocks}};
  j["paused"] = health.paused;
  if (health.readings) {
    const Readings& r = *health.readings;
    nlohmann::json g = nlohmann::json::object();
    if (r.temperatureC) g["temperature_c"] = *r.temperatureC;
    if (r.powerW) g["power_w"] = *r.powerW;
    if (r.fanRatio) g["fan_ratio"] = *r.fanRatio;
    if (r.smClockHz) g["sm_clock_mhz"] = *r.smClockHz / 1e6;
    if (r.memoryClockHz) g["memory_clock_mhz"] = *r.memoryClockHz / 1e6;
    if (r.throttleReasons) g["throttle_reasons"] = *r.throttleReasons;
    j["gpu"] = g;
  }
  // Text from the device library or the command line may be any bytes.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string MetricsText(RunState& rs, const RunInfo& info, const HealthView& health) {
  const Moment m = Take(rs, health);
  Page p(Textf("device=\"%" PRId64 "\",worker=\"%s\"", info.deviceIndex,
               LabelValue(info.worker).c_str()));
  p.Add("kortan_build_info", "gauge", "Build of the miner; always 1.", 1,
        ",version=\"" + LabelValue(version) + "\"");
  p.Add("kortan_hashes_total", "counter", "Header hashes whose determinant the GPU returned.",
        static_cast<double>(m.hashes));
  p.Add("kortan_shares_accepted_total", "counter", "Shares the pool accepted.",
        static_cast<double>(m.accepted));
  p.Add("kortan_shares_rejected_total", "counter", "Shares the pool rejected.",
        static_cast<double>(m.rejected));
  p.Add("kortan_shares_dropped_total", "counter", "Shares found but never sent.",
        static_cast<double>(m.dropped));
  p.Add("kortan_blocks_found_total", "counter", "Shares the pool accepted as blocks.",
        static_cast<double>(m.blocks));
  p.Add("kortan_pool_connected", "gauge", "1 while connected to the pool.", m.connected ? 1 : 0);
  p.Add("kortan_hashrate_hashes_per_second", "gauge",
        "Hashrate over the last report period; 0 while paused.", m.rate);
  p.Add("kortan_uptime_seconds", "gauge", "Time since the pool run began.", m.uptime);
  p.Add("kortan_gpu_paused", "gauge", "1 while mining is paused for the GPU's temperature.",
        health.paused ? 1 : 0);
  if (health.readings) {
    const Readings& r = *health.readings;
    if (r.temperatureC) {
      p.Add("kortan_gpu_temperature_celsius", "gauge", "GPU temperature.", *r.temperatureC);
    }
    if (r.powerW) p.Add("kortan_gpu_power_watts", "gauge", "GPU board power draw.", *r.powerW);
    if (r.fanRatio) p.Add("kortan_gpu_fan_ratio", "gauge", "GPU fan speed, 0 to 1.", *r.fanRatio);
    if (r.smClockHz) {
      p.Add("kortan_gpu_sm_clock_hertz", "gauge", "GPU shader clock.", *r.smClockHz);
    }
    if (r.memoryClockHz) {
      p.Add("kortan_gpu_memory_clock_hertz", "gauge", "GPU memory clock.", *r.memoryClockHz);
    }
    if (r.throttleReasons) {
      p.Add("kortan_gpu_throttle_reasons", "gauge", "NVML clocks-throttle-reason bit mask.",
            static_cast<double>(*r.throttleReasons));
    }
  }
  return std::move(p).text();
}

}  // namespace kortan
