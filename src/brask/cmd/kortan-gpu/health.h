// The GPU's health as the run's watchers see it: one set of sensor readings
// (each field absent when no reader gave it, never zero), the readers that
// produce them, and the sampler that polls them on its own thread so that a
// sensor call that hangs never holds up mining or the API. Depends on the
// run state's timing and clock types.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "brask/cmd/kortan-gpu/timing.h"
#include "common/sync/mutex.h"

namespace kortan {

struct Readings {
  std::optional<double> temperatureC;       // GPU core temperature, degrees Celsius
  std::optional<double> powerW;             // board power draw, watts
  std::optional<double> fanRatio;           // fan speed as a fraction of full, 0 to 1
  std::optional<double> smClockHz;          // shader (SM) clock
  std::optional<double> memoryClockHz;      // memory clock
  std::optional<uint64_t> throttleReasons;  // NVML's clocks-throttle-reason bits

  bool empty() const {
    return !temperatureC && !powerW && !fanRatio && !smClockHz && !memoryClockHz &&
           !throttleReasons;
  }
  // Fills every field this one lacks from `other`.
  void FillFrom(const Readings& other);
  bool operator==(const Readings&) const = default;
};

// One source of readings for the run's device (NVML, hwmon).
class HealthReader {
 public:
  virtual ~HealthReader() = default;
  // The readings now; fields the source could not read are absent.
  virtual Readings Read() = 0;
};

// Opens the readers that work for the run's device, best first; none when
// no source knows the device.
using ReaderOpener = std::function<std::vector<std::unique_ptr<HealthReader>>()>;

// What identifies the run's device to the sensor sources.
struct DeviceIdentity {
  // The PCI bus id ("0000:01:00.0"), when the device library tells it.
  std::optional<std::string> pciBusId;
  // The device's name as the library gives it.
  std::string name;
};

// Polls the readers every `period` on its own thread and keeps the latest
// readings. Readings older than three periods (a reader that hangs) count as
// none. `onReadings` sees each fresh set on the sampler's thread.
class HealthSampler {
 public:
  HealthSampler(ReaderOpener open, Duration period, Clock clock,
                std::function<void(const Readings&)> onReadings = {});
  HealthSampler(const HealthSampler&) = delete;
  HealthSampler& operator=(const HealthSampler&) = delete;

  // Starts the polling thread; it runs for the rest of the process.
  void Start();
  // The latest readings, when fresh and not empty.
  std::optional<Readings> Latest() const;
  // One poll on the calling thread (opens the readers the first time).
  void PollOnce();

 private:
  ReaderOpener open_;
  Duration period_;
  Clock clock_;
  std::function<void(const Readings&)> onReadings_;
  bool opened_ = false;
  std::vector<std::unique_ptr<HealthReader>> readers_;
  mutable common::Mutex mu_;
  Readings latest_ GUARDED_BY(mu_);
  std::optional<SteadyTime> at_ GUARDED_BY(mu_);
};

}  // namespace kortan
