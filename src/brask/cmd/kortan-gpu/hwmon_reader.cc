#include "brask/cmd/kortan-gpu/hwmon_reader.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

namespace kortan {
namespace {

namespace fs = std::filesystem;

// The whole number in the file, as the kernel writes it; nothing when the
// file is missing or holds something else.
std::optional<double> ReadNumber(const fs::path& file) {
  std::ifstream in(file);
  long long v = 0;
  if (!(in >> v)) return std::nullopt;
  return static_cast<double>(v);
}

class HwmonReader : public HealthReader {
 public:
  explicit HwmonReader(fs::path dir) : dir_(std::move(dir)) {}

  // Units as the kernel's hwmon interface documents them: millidegrees,
  // microwatts, PWM duty 0 to 255, fan RPM, hertz.
  Readings Read() override {
    Readings r;
    if (auto t = ReadNumber(dir_ / "temp1_input")) r.temperatureC = *t / 1000;
    auto p = ReadNumber(dir_ / "power1_average");
    if (!p) p = ReadNumber(dir_ / "power1_input");
    if (p) r.powerW = *p / 1e6;
    if (auto pwm = ReadNumber(dir_ / "pwm1")) {
      r.fanRatio = std::clamp(*pwm / 255, 0.0, 1.0);
    } else if (auto rpm = ReadNumber(dir_ / "fan1_input")) {
      if (auto max = ReadNumber(dir_ / "fan1_max"); max && *max > 0) {
        r.fanRatio = std::clamp(*rpm / *max, 0.0, 1.0);
      }
    }
    // amdgpu: freq1 is the shader clock, freq2 the memory clock.
    if (auto f = ReadNumber(dir_ / "freq1_input")) r.smClockHz = *f;
    if (auto f = ReadNumber(dir_ / "freq2_input")) r.memoryClockHz = *f;
    return r;
  }

 private:
  fs::path dir_;
};

}  // namespace

std::unique_ptr<HealthReader> OpenHwmonReader(const std::string& sysfsRoot,
                                              const std::string& pciBusId) {
  std::string id = pciBusId;
  std::transform(id.begin(), id.end(), id.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // sysfs names the device with a four-digit domain; NVML-style ids carry eight.
  if (id.size() == 16 && id.compare(0, 4, "0000") == 0) id = id.substr(4);
  std::error_code ec;
  const fs::path hwmon = fs::path(sysfsRoot) / "bus" / "pci" / "devices" / id / "hwmon";
  std::vector<fs::path> dirs;
  for (fs::directory_iterator it(hwmon, ec), end; !ec && it != end; it.increment(ec)) {
    dirs.push_back(it->path());
  }
  if (dirs.empty()) return nullptr;
  std::sort(dirs.begin(), dirs.end());
  return std::make_unique<HwmonReader>(dirs.front());
}

}  // namespace kortan
