// A stand-in for NVIDIA's management library (NVML) for tests: one device
// whose name, PCI bus id and readings come from a state file that the test
// rewrites while the program runs (FAKE_NVML_STATE names it; read at every
// call). One "key value" per line:
//
//   name <text>      the device name (default "fake GPU")
//   pci <id>         the PCI bus id (default 0000:01:00.0)
//   temp <C>         temperature; likewise power_mw, fan (percent), sm_mhz,
//                    mem_mhz, throttle (bits); a key left out fails its call
//   fail 1           every call fails (NVML_ERROR_UNKNOWN)
//   block 1          every call blocks until the line is gone
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#ifdef _WIN32
#define FAKE_NVML_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_NVML_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

constexpr int kSuccess = 0;
constexpr int kNotFound = 6;
constexpr int kUnknown = 999;

std::map<std::string, std::string> State() {
  std::map<std::string, std::string> s{{"name", "fake GPU"}, {"pci", "0000:01:00.0"}};
  const char* path = std::getenv("FAKE_NVML_STATE");
  if (path == nullptr) return s;
  std::ifstream in(path);
  std::string key, value;
  while (in >> key && std::getline(in >> std::ws, value)) s[key] = value;
  return s;
}

// The state once any "block" has gone, or nothing when calls fail.
bool Ready(std::map<std::string, std::string>* s) {
  for (;;) {
    *s = State();
    if (s->count("block") == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return s->count("fail") == 0;
}

int Number(const char* key, unsigned long long* out) {
  std::map<std::string, std::string> s;
  if (!Ready(&s)) return kUnknown;
  auto it = s.find(key);
  if (it == s.end()) return kUnknown;
  *out = std::strtoull(it->second.c_str(), nullptr, 10);
  return kSuccess;
}

int Unsigned(const char* key, unsigned* out) {
  unsigned long long v = 0;
  const int rc = Number(key, &v);
  if (rc == kSuccess) *out = static_cast<unsigned>(v);
  return rc;
}

int device;  // the one handle handed out

}  // namespace

FAKE_NVML_EXPORT int nvmlInit_v2() {
  std::map<std::string, std::string> s;
  return Ready(&s) ? kSuccess : kUnknown;
}
FAKE_NVML_EXPORT int nvmlDeviceGetCount_v2(unsigned* n) {
  *n = 1;
  return kSuccess;
}
FAKE_NVML_EXPORT int nvmlDeviceGetHandleByIndex_v2(unsigned i, void** d) {
  if (i != 0) return kNotFound;
  *d = &device;
  return kSuccess;
}
FAKE_NVML_EXPORT int nvmlDeviceGetHandleByPciBusId_v2(const char* id, void** d) {
  std::map<std::string, std::string> s;
  if (!Ready(&s)) return kUnknown;
  if (s["pci"] != id) return kNotFound;
  *d = &device;
  return kSuccess;
}
FAKE_NVML_EXPORT int nvmlDeviceGetName(void*, char* buf, unsigned len) {
  std::map<std::string, std::string> s;
  if (!Ready(&s)) return kUnknown;
  std::snprintf(buf, len, "%s", s["name"].c_str());
  return kSuccess;
}
FAKE_NVML_EXPORT int nvmlDeviceGetTemperature(void*, int, unsigned* v) {
  return Unsigned("temp", v);
}
FAKE_NVML_EXPORT int nvmlDeviceGetPowerUsage(void*, unsigned* v) { return Unsigned("power_mw", v); }
FAKE_NVML_EXPORT int nvmlDeviceGetFanSpeed(void*, unsigned* v) { return Unsigned("fan", v); }
FAKE_NVML_EXPORT int nvmlDeviceGetClockInfo(void*, int type, unsigned* v) {
  return Unsigned(type == 1 ? "sm_mhz" : "mem_mhz", v);
}
FAKE_NVML_EXPORT int nvmlDeviceGetCurrentClocksThrottleReasons(void*, unsigned long long* v) {
  return Number("throttle", v);
}
