// A stand-in NVIDIA driver for the CUDA backend's tests, on a machine with
// no GPU. Its shared object is named libcuda.so.1 inside (its soname), so
// once a test has loaded it by path, the backend's own dlopen of
// "libcuda.so.1" finds it: the shipped library reads no test switch. It
// keeps "device" memory in host memory, runs every copy at once, and
// computes a launch of the factor kernel with the host's matrix code and
// the search's hash and filter kernels with their own source compiled for
// the host, so the backend's staging, chunking, streams, buffer reuse and
// reset are checked against the host bit for bit. FakeCuda (fake_libcuda.h) sets its
// answers and counts what it saw.
#include "tests/fake_libcuda.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "brask/qd/matrix.h"
#include "include/trovdet.h"
#include "kernel/geometry.h"
#include "kernel/search_host.h"

using namespace cudrv;

namespace {

// A program run under the stand-in (LD_PRELOAD) sets its answers through
// the environment, since it cannot reach the control block.
FakeCuda FromEnvironment() {
  FakeCuda f;
  if (const char* n = std::getenv("FAKE_CUDA_DEVICES")) f.devices = std::atoi(n);
  if (const char* r = std::getenv("FAKE_CUDA_INIT_RESULT")) f.initResult = std::atoi(r);
  return f;
}

FakeCuda state = FromEnvironment();
std::set<void*> deviceBlocks;
std::map<unsigned char*, size_t> hostBlocks;  // pinned allocations and their sizes
int contextGeneration = 0;
const unsigned kFatbinMagic = 0xBA55ED50u;

// The kernels the stand-in runs, by their handles.
enum Kernel : uintptr_t { kFactor = 0x3000, kSearchHash, kSearchFilter };
constexpr struct {
  const char* name;
  Kernel kernel;
} kKernels[] = {{"trov_factor_kernel", kFactor},
                {"trov_search_hash_kernel", kSearchHash},
                {"trov_search_filter_kernel", kSearchFilter}};

template <typename T>
T* at(CUdeviceptr p) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(p));
}
template <typename T>
T arg(void** args, int i) {
  return *static_cast<T*>(args[i]);
}

// trov_factor_kernel(hashes, count, ulvar, pivots, signs), by the host's
// matrix code.
void FactorKernel(void** args) {
  const auto hashes = at<const uint8_t>(arg<CUdeviceptr>(args, 0));
  const unsigned count = arg<unsigned>(args, 1);
  const bool ulvar = arg<unsigned>(args, 2) == 1;
  const auto pivots = at<double>(arg<CUdeviceptr>(args, 3));
  const auto signs = at<int32_t>(arg<CUdeviceptr>(args, 4));
  if (state.factorBatch != nullptr) {
    state.factorBatch(reinterpret_cast<uintptr_t>(hashes), count, ulvar,
                      reinterpret_cast<uintptr_t>(pivots), reinterpret_cast<uintptr_t>(signs));
    return;
  }
  for (unsigned i = 0; i < count; i++) {
    double m[qd::MatrixSize];
    signs[i] = qd::HashPivots(hashes + qd::HashLen * i, ulvar, m, pivots + qd::MatrixDim * i);
  }
}

// trov_search_hash_kernel(job, start, count, hashes).
void SearchHashKernel(void** args) {
  const auto job = at<const trov_search_dev_job>(arg<CUdeviceptr>(args, 0));
  const uint64_t start = arg<unsigned long long>(args, 1);
  const unsigned count = arg<unsigned>(args, 2);
  const auto hashes = at<uint64_t>(arg<CUdeviceptr>(args, 3));
  for (unsigned i = 0; i < count; i++) TrovSearchHash(job, start + i, hashes + 4 * i);
}

// trov_search_filter_kernel(job, count, first, pivots, signs, found, cands,
// capacity).
void SearchFilterKernel(void** args) {
  const auto job = at<const trov_search_dev_job>(arg<CUdeviceptr>(args, 0));
  const unsigned count = arg<unsigned>(args, 1);
  const unsigned first = arg<unsigned>(args, 2);
  const auto pivots = at<const double>(arg<CUdeviceptr>(args, 3));
  const auto signs = at<const int32_t>(arg<CUdeviceptr>(args, 4));
  const auto found = at<uint32_t>(arg<CUdeviceptr>(args, 5));
  const auto cands = at<trov_candidate>(arg<CUdeviceptr>(args, 6));
  const unsigned capacity = arg<unsigned>(args, 7);
  for (unsigned i = 0; i < count; i++) {
    if (!TrovMayMeet(pivots + 30 * i, signs[i], job->limit)) continue;
    const uint32_t slot = (*found)++;
    if (slot >= capacity) continue;
    trov_candidate& c = cands[slot];
    c.index = uint64_t{first} + i;
    c.sign = signs[i];
    c.reserved = 0;
    std::memcpy(c.pivots, pivots + 30 * i, sizeof c.pivots);
  }
}

// The sticky state of a lost context, as the real driver reports it.
#define FAKE_LOST_CHECK() \
  if (state.lost) return state.faultCode

bool pinned(const void* p, size_t n) {
  const auto* c = static_cast<const unsigned char*>(p);
  auto it = hostBlocks.upper_bound(const_cast<unsigned char*>(c));
  if (it == hostBlocks.begin()) return false;
  --it;
  return c >= it->first && c + n <= it->first + it->second;
}

CUstream handle(uintptr_t v) { return reinterpret_cast<CUstream>(v); }

void NoteStream(CUstream s) { state.streamsUsed |= 1u << (reinterpret_cast<uintptr_t>(s) - 0x100); }

// The errors the stand-in can raise, named and worded as the driver does.
struct DriverError {
  CUresult code;
  const char* name;
  const char* text;
};
constexpr DriverError kDriverErrors[] = {
    {0, "CUDA_SUCCESS", "no error"},
    {1, "CUDA_ERROR_INVALID_VALUE", "invalid argument"},
    {100, "CUDA_ERROR_NO_DEVICE", "no CUDA-capable device is detected"},
    {101, "CUDA_ERROR_INVALID_DEVICE", "invalid device ordinal"},
    {700, "CUDA_ERROR_ILLEGAL_ADDRESS", "an illegal memory access was encountered"},
    {719, "CUDA_ERROR_LAUNCH_FAILED", "unspecified launch failure"},
    {999, "CUDA_ERROR_UNKNOWN", "unknown error"},
};

CUresult describe(CUresult r, const char** s, const char* DriverError::*field) {
  for (const DriverError& e : kDriverErrors) {
    if (e.code == r) {
      *s = e.*field;
      return 0;
    }
  }
  *s = nullptr;
  return 1;
}

}  // namespace

extern "C" {

FakeCuda* fake_cuda() { return &state; }

CUresult cuGetErrorName(CUresult r, const char** s) { return describe(r, s, &DriverError::name); }

CUresult cuGetErrorString(CUresult r, const char** s) { return describe(r, s, &DriverError::text); }

CUresult cuInit(unsigned) { return state.initResult; }
CUresult cuDriverGetVersion(int* v) {
  *v = state.driverVersion;
  return 0;
}
CUresult cuDeviceGetCount(int* n) {
  *n = state.devices;
  return 0;
}
CUresult cuDeviceGet(CUdevice* d, int i) {
  if (i < 0 || i >= state.devices) return 101;
  *d = i;
  return 0;
}
CUresult cuDeviceGetName(char* buf, int len, CUdevice d) {
  std::snprintf(buf, len, "Fake GPU %d", d);
  return 0;
}
CUresult cuDeviceGetAttribute(int* v, int attribute, CUdevice) {
  *v = attribute == CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT       ? state.multiprocessors
       : attribute == CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR ? 6
                                                                   : 8;
  return 0;
}
CUresult cuOccupancyMaxActiveBlocksPerMultiprocessor(int* groups, CUfunction, int, size_t) {
  FAKE_LOST_CHECK();
  *groups = state.groupsPerMultiprocessor;
  return 0;
}
// Device i sits on PCI bus 0x10 + i, written as the driver writes it.
CUresult cuDeviceGetPCIBusId(char* buf, int len, CUdevice d) {
  if (d < 0 || d >= state.devices) return 101;
  std::snprintf(buf, len, "0000:%02X:00.0", 0x10 + d);
  return 0;
}
CUresult cuDeviceTotalMem_v2(size_t* bytes, CUdevice d) {
  *bytes = (size_t{8} + d) << 30;
  return 0;
}
CUresult cuDevicePrimaryCtxRetain(CUcontext* c, CUdevice d) {
  // A program run under the stand-in shows which device it opened.
  if (const char* log = std::getenv("FAKE_CUDA_LOG")) {
    if (FILE* f = std::fopen(log, "a")) {
      std::fprintf(f, "cuDevicePrimaryCtxRetain %d\n", d);
      std::fclose(f);
    }
  }
  *c = reinterpret_cast<CUcontext>(static_cast<uintptr_t>(0x1000 + contextGeneration));
  return 0;
}
CUresult cuDevicePrimaryCtxReset_v2(CUdevice) {
  // Everything the context held is gone.
  for (void* p : deviceBlocks) std::free(p);
  for (auto& [p, n] : hostBlocks) std::free(p);
  deviceBlocks.clear();
  hostBlocks.clear();
  contextGeneration++;
  state.lost = false;
  state.resets++;
  return 0;
}
CUresult cuCtxSetCurrent(CUcontext) { return 0; }
CUresult cuCtxSynchronize() {
  FAKE_LOST_CHECK();
  return 0;
}
CUresult cuModuleLoadData(CUmodule* m, const void* image) {
  FAKE_LOST_CHECK();
  unsigned magic;
  std::memcpy(&magic, image, 4);
  if (magic != kFatbinMagic) {
    state.badImages++;
    return 1;
  }
  *m = reinterpret_cast<CUmodule>(uintptr_t{0x2000});
  return 0;
}
CUresult cuModuleGetFunction(CUfunction* f, CUmodule, const char* name) {
  FAKE_LOST_CHECK();
  for (const auto& k : kKernels) {
    if (std::strcmp(name, k.name) == 0) {
      *f = reinterpret_cast<CUfunction>(k.kernel);
      return 0;
    }
  }
  return 500;
}
CUresult cuMemAlloc_v2(CUdeviceptr* p, size_t n) {
  FAKE_LOST_CHECK();
  void* b = std::malloc(n);
  deviceBlocks.insert(b);
  state.deviceAllocs++;
  *p = reinterpret_cast<uintptr_t>(b);
  return 0;
}
CUresult cuMemFree_v2(CUdeviceptr p) {
  void* b = reinterpret_cast<void*>(static_cast<uintptr_t>(p));
  if (deviceBlocks.erase(b) == 0) {
    state.badFrees++;
    return 1;
  }
  std::free(b);
  return 0;
}
CUresult cuMemHostAlloc(void** p, size_t n, unsigned) {
  FAKE_LOST_CHECK();
  auto* b = static_cast<unsigned char*>(std::malloc(n));
  hostBlocks[b] = n;
  state.hostAllocs++;
  *p = b;
  return 0;
}
CUresult cuMemFreeHost(void* p) {
  auto it = hostBlocks.find(static_cast<unsigned char*>(p));
  if (it == hostBlocks.end()) {
    state.badFrees++;
    return 1;
  }
  std::free(p);
  hostBlocks.erase(it);
  return 0;
}
CUresult cuStreamCreate(CUstream* s, unsigned) {
  FAKE_LOST_CHECK();
  static uintptr_t next = 0;
  *s = handle(0x100 + (next++ % 2));
  return 0;
}
CUresult cuMemcpyHtoDAsync_v2(CUdeviceptr d, const void* h, size_t n, CUstream s) {
  FAKE_LOST_CHECK();
  if (!pinned(h, n)) state.pageableCopies++;
  NoteStream(s);
  std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(d)), h, n);
  return 0;
}
CUresult cuMemcpyDtoHAsync_v2(void* h, CUdeviceptr d, size_t n, CUstream s) {
  FAKE_LOST_CHECK();
  if (!pinned(h, n)) state.pageableCopies++;
  NoteStream(s);
  std::memcpy(h, reinterpret_cast<void*>(static_cast<uintptr_t>(d)), n);
  return 0;
}
CUresult cuEventCreate(CUevent* e, unsigned) {
  FAKE_LOST_CHECK();
  *e = reinterpret_cast<CUevent>(uintptr_t{0x4000});
  return 0;
}
CUresult cuEventRecord(CUevent, CUstream) {
  FAKE_LOST_CHECK();
  return 0;
}
CUresult cuEventSynchronize(CUevent) {
  FAKE_LOST_CHECK();
  return 0;
}

// One of the kernels above, launched over its count with the library's
// geometry.
CUresult cuLaunchKernel(CUfunction f, unsigned gx, unsigned gy, unsigned gz, unsigned bx,
                        unsigned by, unsigned bz, unsigned shared, CUstream s, void** args,
                        void** extra) {
  FAKE_LOST_CHECK();
  state.launches++;
  NoteStream(s);
  const auto kernel = static_cast<Kernel>(reinterpret_cast<uintptr_t>(f));
  // The count: the search's hash kernel takes the start nonce before it.
  const unsigned count = arg<unsigned>(args, kernel == kSearchHash ? 2 : 1);
  const unsigned groups = (count + TROV_KERNEL_HASHES_PER_GROUP - 1) / TROV_KERNEL_HASHES_PER_GROUP;
  const bool known = kernel == kFactor || kernel == kSearchHash || kernel == kSearchFilter;
  if (!known || gx != groups || gy != 1 || gz != 1 || bx != TROV_KERNEL_GROUP || by != 1 ||
      bz != 1 || shared != 0 || extra != nullptr ||
      (kernel == kFactor && arg<unsigned>(args, 2) > 1)) {
    state.badLaunches++;
    return 1;
  }
  state.largestLaunch = gx > state.largestLaunch ? gx : state.largestLaunch;
  if (kernel == kSearchHash)
    state.hashLaunches.emplace_back(arg<unsigned long long>(args, 1), count);
  if (state.launches == state.failLaunch) {
    state.lost = true;  // reported later, when the work is waited for
    return 0;
  }
  if (kernel == kFactor) FactorKernel(args);
  if (kernel == kSearchHash) SearchHashKernel(args);
  if (kernel == kSearchFilter) SearchFilterKernel(args);
  return 0;
}

}  // extern "C"
