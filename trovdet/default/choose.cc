#include "default/choose.h"

#include "common/platform/dynlib.h"
#include "common/platform/files.h"
#include "cuda/driver.h"
#include "opencl/cl_api.h"

namespace trovdet::dispatch {
namespace {

// The directory this library was loaded from.
std::string OwnDirectory() {
  return platform::DirName(platform::LibraryPathOf(reinterpret_cast<const void*>(&OwnDirectory)));
}

Loaded load(const std::string& label, const char* sub) {
  return LoadBackend(BackendPath(OwnDirectory(), sub), label);
}

bool DriverLoads(const char* file) {
  std::string ignored;
  return platform::OpenLibrary(file, &ignored) != nullptr;
}

bool AnyGpu(const Backend& b, int64_t count) {
  if (b.info == nullptr) return false;
  for (int64_t i = 0; i < count; i++) {
    trov_device_record r{};
    if (b.info(i, reinterpret_cast<uintptr_t>(&r), sizeof r) == 0 && r.kind == TROV_KIND_GPU)
      return true;
  }
  return false;
}

// One GPU backend: chosen when its driver loads and it has a device that
// `usable` accepts; a driver that loads but fails ends the choice with its
// own text, so a broken GPU is never silently replaced by the CPU.
enum class Verdict { kChosen, kAbsent, kFailed };

template <class Usable>
Verdict TryGpu(const std::string& label, const char* sub, const char* driver, Usable usable,
               Choice* choice) {
  if (!DriverLoads(driver)) return Verdict::kAbsent;
  Loaded l = load(label, sub);
  if (!l.present) return Verdict::kAbsent;
  if (!l.error.empty()) {
    choice->error = l.error;
    return Verdict::kFailed;
  }
  const int64_t n = static_cast<int32_t>(l.backend.count());
  if (n < 0) {
    choice->error = label + ": " + LastErrorOf(l.backend);
    return Verdict::kFailed;
  }
  if (n == 0 || !usable(l.backend, n)) return Verdict::kAbsent;
  choice->backend = l.backend;
  return Verdict::kChosen;
}

Choice choose() {
  Choice c;
  const auto any = [](const Backend&, int64_t) { return true; };
  if (TryGpu("CUDA", "cuda", cuda::kDriverLibrary, any, &c) != Verdict::kAbsent) return c;
  if (TryGpu("OpenCL", "opencl", opencl::kIcdLoader, AnyGpu, &c) != Verdict::kAbsent) return c;
  Loaded cpu = load("CPU", "cpu");
  if (!cpu.present)
    c.error = "no backend library in cuda, opencl or cpu beside " +
              platform::JoinPath(OwnDirectory(), kLibraryName);
  else if (!cpu.error.empty())
    c.error = cpu.error;
  else
    c.backend = cpu.backend;
  return c;
}

}  // namespace

const Choice& Chosen() {
  static const Choice c = choose();
  return c;
}

}  // namespace trovdet::dispatch
