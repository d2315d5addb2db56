#include "brask/cmd/kortan-gpu/nvml_reader.h"

#include <cstdlib>
#include <cstring>

#include "common/platform/dynlib.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kortan {
namespace {

// NVML's C interface, as NVIDIA documents it (nvml.h): every function
// returns 0 (NVML_SUCCESS) or an error number.
using nvmlDevice = void*;
constexpr int nvmlSuccess = 0;
constexpr int nvmlTemperatureGpu = 0;
constexpr int nvmlClockSM = 1;
constexpr int nvmlClockMem = 2;
constexpr unsigned nvmlNameSize = 96;

struct Nvml {
  int (*init)();
  int (*count)(unsigned*);
  int (*byIndex)(unsigned, nvmlDevice*);
  int (*byPci)(const char*, nvmlDevice*);
  int (*name)(nvmlDevice, char*, unsigned);
  int (*temperature)(nvmlDevice, int, unsigned*);
  int (*power)(nvmlDevice, unsigned*);
  int (*fan)(nvmlDevice, unsigned*);
  int (*clock)(nvmlDevice, int, unsigned*);
  int (*throttle)(nvmlDevice, unsigned long long*);
};

template <typename Fn>
bool Bind(void* lib, const char* name, Fn* out) {
  std::string err;
  *out = reinterpret_cast<Fn>(platform::FindSymbol(lib, name, &err));
  return *out != nullptr;
}

bool BindAll(void* lib, Nvml* n) {
  return Bind(lib, "nvmlInit_v2", &n->init) && Bind(lib, "nvmlDeviceGetCount_v2", &n->count) &&
         Bind(lib, "nvmlDeviceGetHandleByIndex_v2", &n->byIndex) &&
         Bind(lib, "nvmlDeviceGetHandleByPciBusId_v2", &n->byPci) &&
         Bind(lib, "nvmlDeviceGetName", &n->name) &&
         Bind(lib, "nvmlDeviceGetTemperature", &n->temperature) &&
         Bind(lib, "nvmlDeviceGetPowerUsage", &n->power) &&
         Bind(lib, "nvmlDeviceGetFanSpeed", &n->fan) &&
         Bind(lib, "nvmlDeviceGetClockInfo", &n->clock) &&
         Bind(lib, "nvmlDeviceGetCurrentClocksThrottleReasons", &n->throttle);
}

// Without a bus id, the one NVML device whose name is the run's device name;
// several cards of the same model cannot be told apart that way.
std::optional<nvmlDevice> ByName(const Nvml& n, const std::string& name) {
  unsigned count = 0;
  if (n.count(&count) != nvmlSuccess) return std::nullopt;
  std::optional<nvmlDevice> found;
  for (unsigned i = 0; i < count; i++) {
    nvmlDevice d = nullptr;
    char buf[nvmlNameSize + 1] = {};
    if (n.byIndex(i, &d) != nvmlSuccess || n.name(d, buf, nvmlNameSize) != nvmlSuccess) continue;
    if (name != buf) continue;
    if (found) return std::nullopt;
    found = d;
  }
  return found;
}

class NvmlReader : public HealthReader {
 public:
  NvmlReader(Nvml n, nvmlDevice d) : n_(n), d_(d) {}

  Readings Read() override {
    Readings r;
    unsigned v = 0;
    if (n_.temperature(d_, nvmlTemperatureGpu, &v) == nvmlSuccess) r.temperatureC = v;
    if (n_.power(d_, &v) == nvmlSuccess) r.powerW = v / 1000.0;
    if (n_.fan(d_, &v) == nvmlSuccess) r.fanRatio = v / 100.0;
    if (n_.clock(d_, nvmlClockSM, &v) == nvmlSuccess) r.smClockHz = v * 1e6;
    if (n_.clock(d_, nvmlClockMem, &v) == nvmlSuccess) r.memoryClockHz = v * 1e6;
    unsigned long long bits = 0;
    if (n_.throttle(d_, &bits) == nvmlSuccess) r.throttleReasons = bits;
    return r;
  }

 private:
  Nvml n_;
  nvmlDevice d_;
};

}  // namespace

std::vector<std::string> NvmlPaths() {
#ifdef _WIN32
  // Full paths only: a bare name would also find an nvml.dll planted beside
  // the program or in the working directory.
  std::vector<std::string> paths;
  char system[MAX_PATH];
  const UINT n = GetSystemDirectoryA(system, MAX_PATH);
  if (n > 0 && n < MAX_PATH) paths.push_back(std::string(system, n) + "\\nvml.dll");
  for (const char* var : {"ProgramW6432", "ProgramFiles"}) {
    if (const char* dir = std::getenv(var)) {
      paths.push_back(std::string(dir) + "\\NVIDIA Corporation\\NVSMI\\nvml.dll");
    }
  }
  return paths;
#else
  return {"libnvidia-ml.so.1"};
#endif
}

std::unique_ptr<HealthReader> OpenNvmlReader(const std::vector<std::string>& paths,
                                             const DeviceIdentity& device) {
  for (const std::string& path : paths) {
    std::string err;
    void* lib = platform::OpenLibrary(path, &err);
    if (lib == nullptr) continue;
    Nvml n{};
    if (!BindAll(lib, &n) || n.init() != nvmlSuccess) return nullptr;
    std::optional<nvmlDevice> d;
    if (device.pciBusId) {
      nvmlDevice h = nullptr;
      if (n.byPci(device.pciBusId->c_str(), &h) == nvmlSuccess) d = h;
    } else {
      d = ByName(n, device.name);
    }
    if (!d) return nullptr;
    return std::make_unique<NvmlReader>(n, *d);
  }
  return nullptr;
}

}  // namespace kortan
