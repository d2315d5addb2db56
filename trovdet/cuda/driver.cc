#include "cuda/driver.h"

#include "common/platform/dynlib.h"
#include "shared/last_error.h"

namespace trovdet::cuda {
namespace {

using namespace cudrv;

// The driver as loaded once per process: a machine gains no driver while a
// program runs, so a failed load is final.
struct LoadedDriver {
  DriverApi api{};
  std::string error;  // empty when every entry point was bound
};

LoadedDriver load() {
  LoadedDriver d;
  std::string loaderError;
  void* lib = platform::OpenLibrary(kDriverLibrary, &loaderError);
  if (lib == nullptr) {
    d.error = std::string("NVIDIA driver not found (") + kDriverLibrary + ")";
    return d;
  }
  DriverApi& a = d.api;
  // The 64-bit forms of the memory functions carry the _v2 suffix; the bare
  // names are their 32-bit predecessors.
  const struct {
    const char* name;
    void** slot;
  } entries[] = {
      {"cuGetErrorName", reinterpret_cast<void**>(&a.cuGetErrorName)},
      {"cuGetErrorString", reinterpret_cast<void**>(&a.cuGetErrorString)},
      {"cuInit", reinterpret_cast<void**>(&a.cuInit)},
      {"cuDriverGetVersion", reinterpret_cast<void**>(&a.cuDriverGetVersion)},
      {"cuDeviceGetCount", reinterpret_cast<void**>(&a.cuDeviceGetCount)},
      {"cuDeviceGet", reinterpret_cast<void**>(&a.cuDeviceGet)},
      {"cuDeviceGetName", reinterpret_cast<void**>(&a.cuDeviceGetName)},
      {"cuDeviceGetAttribute", reinterpret_cast<void**>(&a.cuDeviceGetAttribute)},
      {"cuDevicePrimaryCtxRetain", reinterpret_cast<void**>(&a.cuDevicePrimaryCtxRetain)},
      {"cuDevicePrimaryCtxReset_v2", reinterpret_cast<void**>(&a.cuDevicePrimaryCtxReset)},
      {"cuCtxSetCurrent", reinterpret_cast<void**>(&a.cuCtxSetCurrent)},
      {"cuCtxSynchronize", reinterpret_cast<void**>(&a.cuCtxSynchronize)},
      {"cuModuleLoadData", reinterpret_cast<void**>(&a.cuModuleLoadData)},
      {"cuModuleGetFunction", reinterpret_cast<void**>(&a.cuModuleGetFunction)},
      {"cuMemAlloc_v2", reinterpret_cast<void**>(&a.cuMemAlloc)},
      {"cuMemFree_v2", reinterpret_cast<void**>(&a.cuMemFree)},
      {"cuMemHostAlloc", reinterpret_cast<void**>(&a.cuMemHostAlloc)},
      {"cuMemFreeHost", reinterpret_cast<void**>(&a.cuMemFreeHost)},
      {"cuMemcpyHtoDAsync_v2", reinterpret_cast<void**>(&a.cuMemcpyHtoDAsync)},
      {"cuMemcpyDtoHAsync_v2", reinterpret_cast<void**>(&a.cuMemcpyDtoHAsync)},
      {"cuStreamCreate", reinterpret_cast<void**>(&a.cuStreamCreate)},
      {"cuEventCreate", reinterpret_cast<void**>(&a.cuEventCreate)},
      {"cuEventRecord", reinterpret_cast<void**>(&a.cuEventRecord)},
      {"cuEventSynchronize", reinterpret_cast<void**>(&a.cuEventSynchronize)},
      {"cuLaunchKernel", reinterpret_cast<void**>(&a.cuLaunchKernel)},
      {"cuOccupancyMaxActiveBlocksPerMultiprocessor",
       reinterpret_cast<void**>(&a.cuOccupancyMaxActiveBlocksPerMultiprocessor)},
  };
  for (const auto& e : entries) {
    *e.slot = platform::FindSymbol(lib, e.name, &loaderError);
    if (*e.slot == nullptr) {
      d.error =
          std::string("NVIDIA driver ") + kDriverLibrary + " lacks " + e.name + ": " + loaderError;
      return d;
    }
  }
  a.cuDeviceGetPCIBusId = reinterpret_cast<decltype(a.cuDeviceGetPCIBusId)>(
      platform::FindSymbol(lib, "cuDeviceGetPCIBusId", &loaderError));
  a.cuDeviceTotalMem = reinterpret_cast<decltype(a.cuDeviceTotalMem)>(
      platform::FindSymbol(lib, "cuDeviceTotalMem_v2", &loaderError));
  return d;
}

}  // namespace

const DriverApi* InitDriver(bool* noDevice) {
  static const LoadedDriver loaded = load();
  *noDevice = false;
  if (!loaded.error.empty()) {
    fail(loaded.error);
    return nullptr;
  }
  const DriverApi& api = loaded.api;
  int version = 0;
  CUresult r = api.cuDriverGetVersion(&version);
  if (r != CUDA_SUCCESS) {
    fail(DriverErrorText(api, r, "cuDriverGetVersion"));
    return nullptr;
  }
  if (version < kOldestDriverApi) {
    fail("NVIDIA driver too old: it supports CUDA " + std::to_string(version / 1000) + "." +
         std::to_string(version % 1000 / 10) +
         ", this library needs CUDA 12.0 or newer (driver R525 or later)");
    return nullptr;
  }
  r = api.cuInit(0);
  if (r == CUDA_ERROR_NO_DEVICE) {
    *noDevice = true;
  } else if (r != CUDA_SUCCESS) {
    fail(DriverErrorText(api, r, "cuInit"));
    return nullptr;
  }
  return &api;
}

std::string DriverErrorText(const DriverApi& api, CUresult r, const char* what) {
  const char* name = nullptr;
  const char* text = nullptr;
  std::string out = std::string(what) + ": ";
  if (api.cuGetErrorName(r, &name) != CUDA_SUCCESS || name == nullptr) {
    return out + "CUDA driver error " + std::to_string(r);
  }
  out += name;
  if (api.cuGetErrorString(r, &text) == CUDA_SUCCESS && text != nullptr)
    out += std::string(": ") + text;
  return out;
}

}  // namespace trovdet::cuda
