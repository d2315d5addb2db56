// What the local API serves: the run's summary as one JSON document and its
// metrics in the Prometheus text exposition format, both read from the run
// state at the moment of the request (each counter loaded once, as the
// status line does). Depends on the run state, the status record and the
// health types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "brask/cmd/kortan-gpu/health.h"
#include "brask/cmd/kortan-gpu/runstate.h"

namespace kortan {

// What a pool run knows about itself besides the run state.
struct RunInfo {
  std::string worker;       // the worker name the run logs in with
  int64_t deviceIndex = 0;  // -device
  std::string deviceName;   // as the device library gives it
  int64_t batch = 0;        // nonces per GPU call, after the bounds
};

// The device library's kind, from the name it gives its device: "cpu",
// "opencl" or "cuda".
std::string BackendOf(const std::string& deviceName);

// The moment's readings and pause state, as the API shows them.
struct HealthView {
  std::optional<Readings> readings;
  bool paused = false;
};

// The summary document (keys in the manual page; they stay stable).
std::string SummaryJSON(RunState& rs, const RunInfo& info, const HealthView& health);

// The metrics page, every sample labelled with the device index and worker.
std::string MetricsText(RunState& rs, const RunInfo& info, const HealthView& health);

}  // namespace kortan
