#include "brask/cmd/kortan-gpu/health.h"

#include <thread>

namespace kortan {

void Readings::FillFrom(const Readings& o) {
  if (!temperatureC) temperatureC = o.temperatureC;
  if (!powerW) powerW = o.powerW;
  if (!fanRatio) fanRatio = o.fanRatio;
  if (!smClockHz) smClockHz = o.smClockHz;
  if (!memoryClockHz) memoryClockHz = o.memoryClockHz;
  if (!throttleReasons) throttleReasons = o.throttleReasons;
}

HealthSampler::HealthSampler(ReaderOpener open, Duration period, Clock clock,
                             std::function<void(const Readings&)> onReadings)
    : open_(std::move(open)),
      period_(period),
      clock_(std::move(clock)),
      onReadings_(std::move(onReadings)) {}

void HealthSampler::PollOnce() {
  if (!opened_) {
    // Opening may itself hang (a driver library's init): it happens here, on
    // the sampler's thread, not at start-up.
    readers_ = open_();
    opened_ = true;
  }
  Readings r;
  for (auto& reader : readers_) r.FillFrom(reader->Read());
  {
    common::MutexLock lock(mu_);
    latest_ = r;
    at_ = clock_();
  }
  if (onReadings_) onReadings_(r);
}

void HealthSampler::Start() {
  std::thread([this] {
    for (;;) {
      PollOnce();
      std::this_thread::sleep_for(period_);
    }
  }).detach();
}

std::optional<Readings> HealthSampler::Latest() const {
  common::MutexLock lock(mu_);
  if (!at_ || latest_.empty() || clock_() - *at_ > 3 * period_) return std::nullopt;
  return latest_;
}

}  // namespace kortan
