// The CUDA backend: the five exported functions and the search over the
// NVIDIA driver API, loaded at run time, so the library links no CUDA runtime and runs on every
// driver from CUDA 12.0 (R525) on. The kernels come as one embedded fatbin
// (machine code per GPU generation plus PTX for newer ones) that the driver
// loads for the selected device. A batch streams through in chunks of at
// least a wave of the device on two streams, so one chunk's copies overlap
// another's compute; device buffers
// and pinned staging stay across calls and grow with the batch. A sticky
// error (the context is lost) resets the device, so the next call starts on
// a fresh context instead of failing for the rest of the run. The search
// (trov_search_batch) hashes, factorises and filters on the device, chunks
// alternating between the streams, each with scratch of its own, into one
// candidate counter and array: only those cross back. Searches that
// continue one another are served from work run ahead (search_ahead.h).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "cuda/device.h"
#include "cuda/driver.h"
#include "kernel/geometry.h"
#include "shared/checks.h"
#include "shared/device_info.h"
#include "shared/last_error.h"
#include "trovdet.h"

// The fatbin, embedded by fatbin.S.
extern "C" const unsigned char trov_fatbin[];

namespace trovdet::cuda {
namespace {

using namespace cudrv;

// A batch is cut into at least kMinChunks chunks so both streams have work
// to overlap, and into chunks of at least a wave of the device, so a batch
// that could fill it does.
constexpr int64_t kMinChunks = 4;
// The search's chunks on the direct path: as a batch's, and at most
// kMaxSearchChunk nonces each (which bounds its scratch, not its speed:
// nothing crosses the bus per chunk).
constexpr int64_t kMaxSearchChunk = 131072;

std::mutex deviceMu;  // the program calls from one thread; this keeps others safe
Device device;

const DriverApi* DriverWithDevices() {
  bool noDevice = false;
  const DriverApi* api = InitDriver(&noDevice);
  if (api != nullptr && noDevice) {
    fail("no CUDA device");
    return nullptr;
  }
  return api;
}

// Makes the selected device's context current with the module loaded.
int64_t prepare(const DriverApi& api, Device& d) {
  const Call c{api};
  if (d.ready) return c.check(api.cuCtxSetCurrent(d.ctx), "cuCtxSetCurrent");
  CUmodule module = nullptr;
  if (c.check(api.cuDeviceGet(&d.dev, d.index), "cuDeviceGet") != 0 ||
      c.check(api.cuDevicePrimaryCtxRetain(&d.ctx, d.dev), "cuDevicePrimaryCtxRetain") != 0 ||
      c.check(api.cuCtxSetCurrent(d.ctx), "cuCtxSetCurrent") != 0 ||
      c.check(api.cuModuleLoadData(&module, trov_fatbin), "cuModuleLoadData") != 0 ||
      c.check(api.cuModuleGetFunction(&d.factor, module, "trov_factor_kernel"),
              "cuModuleGetFunction") != 0 ||
      c.check(api.cuModuleGetFunction(&d.searchHash, module, "trov_search_hash_kernel"),
              "cuModuleGetFunction") != 0 ||
      c.check(api.cuModuleGetFunction(&d.searchFilter, module, "trov_search_filter_kernel"),
              "cuModuleGetFunction") != 0) {
    return -1;
  }
  for (CUstream& s : d.streams) {
    if (c.check(api.cuStreamCreate(&s, CU_STREAM_NON_BLOCKING), "cuStreamCreate") != 0) return -1;
  }
  int multiprocessors = 0, groups = 0;
  if (c.check(api.cuDeviceGetAttribute(&multiprocessors, CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT,
                                       d.dev),
              "cuDeviceGetAttribute") != 0 ||
      c.check(
          api.cuOccupancyMaxActiveBlocksPerMultiprocessor(&groups, d.factor, TROV_KERNEL_GROUP, 0),
          "cuOccupancyMaxActiveBlocksPerMultiprocessor") != 0)
    return -1;
  d.wave =
      int64_t{std::max(multiprocessors, 1)} * std::max(groups, 1) * TROV_KERNEL_HASHES_PER_GROUP;
  d.ready = true;
  return 0;
}

}  // namespace

int64_t reserve(const DriverApi& api, Device& d, int64_t count, int64_t chunks) {
  const Call c{api};
  while (static_cast<int64_t>(d.chunkDone.size()) < chunks) {
    CUevent e = nullptr;
    if (c.check(api.cuEventCreate(&e, CU_EVENT_DISABLE_TIMING), "cuEventCreate") != 0) return -1;
    d.chunkDone.push_back(e);
  }
  if (count <= d.capacity) return 0;
  if (d.capacity > 0) {
    api.cuMemFree(d.dHashes);
    api.cuMemFree(d.dPivots);
    api.cuMemFree(d.dSigns);
    api.cuMemFreeHost(d.staging);
    d.capacity = 0;
  }
  const size_t n = static_cast<size_t>(count);
  void* staging = nullptr;
  if (c.check(api.cuMemAlloc(&d.dHashes, n * kHashBytes), "cuMemAlloc") != 0 ||
      c.check(api.cuMemAlloc(&d.dPivots, n * kPivotBytes), "cuMemAlloc") != 0 ||
      c.check(api.cuMemAlloc(&d.dSigns, n * kSignBytes), "cuMemAlloc") != 0 ||
      c.check(api.cuMemHostAlloc(&staging, n * (kHashBytes + kPivotBytes + kSignBytes), 0),
              "cuMemHostAlloc") != 0) {
    return -1;
  }
  d.staging = static_cast<unsigned char*>(staging);
  d.capacity = count;
  return 0;
}

int64_t drain(const DriverApi& api, Device& d, int k) {
  const Call c{api};
  if (c.check(api.cuEventRecord(d.chunkDone[k], d.streams[k]), "cuEventRecord") != 0) return -1;
  return c.check(api.cuEventSynchronize(d.chunkDone[k]), "kernel");
}

int64_t LaunchSearch(const DriverApi& api, const Device& d, const SearchSpace& space,
                     unsigned ulvar, uint64_t from, unsigned n, unsigned first, CUstream s) {
  const Call c{api};
  CUdeviceptr job = space.job, found = space.found, cands = space.cands;
  CUdeviceptr h = space.scratch;
  CUdeviceptr p = h + static_cast<size_t>(space.chunk) * kHashBytes;
  CUdeviceptr g = p + static_cast<size_t>(space.chunk) * kPivotBytes;
  unsigned long long start = from;
  unsigned room = space.room;
  void* hashArgs[] = {&job, &start, &n, &h};
  void* factorArgs[] = {&h, &n, &ulvar, &p, &g};
  void* filterArgs[] = {&job, &n, &first, &p, &g, &found, &cands, &room};
  const unsigned groups = (n + TROV_KERNEL_HASHES_PER_GROUP - 1) / TROV_KERNEL_HASHES_PER_GROUP;
  for (const auto& [f, args] : {std::pair{d.searchHash, hashArgs}, std::pair{d.factor, factorArgs},
                                std::pair{d.searchFilter, filterArgs}}) {
    if (c.check(api.cuLaunchKernel(f, groups, 1, 1, TROV_KERNEL_GROUP, 1, 1, 0, s, args, nullptr),
                "cuLaunchKernel") != 0)
      return -1;
  }
  return 0;
}

namespace {

// Chunk size for a batch of `count` on device `d`, with chunks of at most
// `most`: a quarter of the batch, but never less than a wave of the device
// (nor more than the batch); a whole number of kernel groups.
int64_t ChunkSize(const Device& d, int64_t count, int64_t most = INT64_MAX) {
  const int64_t perGroup = TROV_KERNEL_HASHES_PER_GROUP;
  const int64_t quarter = (count + kMinChunks - 1) / kMinChunks;
  const int64_t want = std::min({std::max(quarter, d.wave), count, most});
  return (want + perGroup - 1) / perGroup * perGroup;
}

// Stages, runs and collects the batch chunk by chunk; chunk k goes to stream
// k mod 2, and results are copied out in chunk order as each completes.
int64_t RunBatch(const DriverApi& api, Device& d, const unsigned char* hashes, int64_t count,
                 unsigned ulvar, unsigned char* pivots, unsigned char* signs) {
  const Call c{api};
  const int64_t chunk = ChunkSize(d, count);
  const int64_t chunks = (count + chunk - 1) / chunk;
  if (reserve(api, d, count, chunks) != 0) return -1;
  const size_t cap = static_cast<size_t>(d.capacity);
  unsigned char* stageHashes = d.staging;
  unsigned char* stagePivots = stageHashes + cap * kHashBytes;
  unsigned char* stageSigns = stagePivots + cap * kPivotBytes;
  for (int64_t k = 0; k < chunks; k++) {
    const size_t first = static_cast<size_t>(k * chunk);
    unsigned n = static_cast<unsigned>(std::min(chunk, count - k * chunk));
    CUstream s = d.streams[k % kStreams];
    std::memcpy(stageHashes + first * kHashBytes, hashes + first * kHashBytes, n * kHashBytes);
    CUdeviceptr h = d.dHashes + first * kHashBytes;
    CUdeviceptr p = d.dPivots + first * kPivotBytes;
    CUdeviceptr g = d.dSigns + first * kSignBytes;
    void* args[] = {&h, &n, &ulvar, &p, &g};
    const unsigned groups = (n + TROV_KERNEL_HASHES_PER_GROUP - 1) / TROV_KERNEL_HASHES_PER_GROUP;
    if (c.check(api.cuMemcpyHtoDAsync(h, stageHashes + first * kHashBytes, n * kHashBytes, s),
                "cuMemcpyHtoDAsync") != 0 ||
        c.check(api.cuLaunchKernel(d.factor, groups, 1, 1, TROV_KERNEL_GROUP, 1, 1, 0, s, args,
                                   nullptr),
                "cuLaunchKernel") != 0 ||
        c.check(api.cuMemcpyDtoHAsync(stagePivots + first * kPivotBytes, p, n * kPivotBytes, s),
                "cuMemcpyDtoHAsync") != 0 ||
        c.check(api.cuMemcpyDtoHAsync(stageSigns + first * kSignBytes, g, n * kSignBytes, s),
                "cuMemcpyDtoHAsync") != 0 ||
        c.check(api.cuEventRecord(d.chunkDone[k], s), "cuEventRecord") != 0) {
      return -1;
    }
  }
  for (int64_t k = 0; k < chunks; k++) {
    // A fault inside the kernel shows here, as the chunk's completion fails.
    if (c.check(api.cuEventSynchronize(d.chunkDone[k]), "kernel") != 0) return -1;
    const size_t first = static_cast<size_t>(k * chunk);
    const size_t n = static_cast<size_t>(std::min(chunk, count - k * chunk));
    std::memcpy(pivots + first * kPivotBytes, stagePivots + first * kPivotBytes, n * kPivotBytes);
    std::memcpy(signs + first * kSignBytes, stageSigns + first * kSignBytes, n * kSignBytes);
  }
  return 0;
}

// Makes room for the search: scratch for chunks of `chunk` nonces on each
// stream, and `room` candidates; kept while they suffice.
int64_t ReserveSearch(const DriverApi& api, Device& d, int64_t chunk, int64_t room) {
  const Call c{api};
  if (reserve(api, d, 0, kStreams) != 0) return -1;  // the streams' completion events
  if (chunk > d.searchChunk) {
    for (CUdeviceptr& p : d.dScratch) {
      if (p != 0) api.cuMemFree(p);
      p = 0;
    }
    d.searchChunk = 0;
    for (CUdeviceptr& p : d.dScratch) {
      if (c.check(api.cuMemAlloc(
                      &p, static_cast<size_t>(chunk) * (kHashBytes + kPivotBytes + kSignBytes)),
                  "cuMemAlloc") != 0)
        return -1;
    }
    d.searchChunk = chunk;
  }
  if (d.dJob == 0) {
    if (c.check(api.cuMemAlloc(&d.dJob, sizeof(trov_search_job)), "cuMemAlloc") != 0 ||
        c.check(api.cuMemAlloc(&d.dFound, sizeof(uint32_t)), "cuMemAlloc") != 0)
      return -1;
  }
  if (room > d.searchRoom) {
    if (d.searchRoom >= 0) {
      api.cuMemFree(d.dCands);
      api.cuMemFreeHost(d.searchStaging);
      d.dCands = 0;
      d.searchStaging = nullptr;
      d.searchRoom = -1;
    }
    const size_t bytes = static_cast<size_t>(std::max<int64_t>(room, 1)) * kCandidateBytes;
    void* staging = nullptr;
    if (c.check(api.cuMemAlloc(&d.dCands, bytes), "cuMemAlloc") != 0 ||
        c.check(api.cuMemHostAlloc(&staging, sizeof(trov_search_job) + kCandidateBytes + bytes, 0),
                "cuMemHostAlloc") != 0)
      return -1;
    d.searchStaging = static_cast<unsigned char*>(staging);
    d.searchRoom = room;
  }
  return 0;
}

// The search of `count` nonces from `start`: the job and a zero counter go
// in first; chunk k runs its three kernels on stream k mod 2 in that
// stream's scratch; then the counter and the candidates that found room come
// back. Returns the number found, or -1.
int64_t RunSearch(const DriverApi& api, Device& d, const trov_search_job& job, uint64_t start,
                  int64_t count, trov_candidate* cands, int64_t capacity) {
  const Call c{api};
  const int64_t chunk = ChunkSize(d, count, kMaxSearchChunk);
  capacity = std::min(capacity, count);  // no more can be found
  if (ReserveSearch(api, d, chunk, capacity) != 0) return -1;
  // Staging: the job, then the counter (zero going in, the count coming
  // back), then the candidates.
  unsigned char* stageJob = d.searchStaging;
  unsigned char* stageFound = stageJob + sizeof job;
  unsigned char* stageCands = stageJob + sizeof job + kCandidateBytes;
  std::memcpy(stageJob, &job, sizeof job);
  std::memset(stageFound, 0, sizeof(uint32_t));
  if (c.check(api.cuMemcpyHtoDAsync(d.dJob, stageJob, sizeof job, d.streams[0]),
              "cuMemcpyHtoDAsync") != 0 ||
      c.check(api.cuMemcpyHtoDAsync(d.dFound, stageFound, sizeof(uint32_t), d.streams[0]),
              "cuMemcpyHtoDAsync") != 0 ||
      drain(api, d, 0) != 0)  // the other stream's kernels read them too
    return -1;
  const unsigned ulvar = job.ulvar != 0 ? 1 : 0;
  for (int64_t k = 0; k * chunk < count; k++) {
    const SearchSpace space{
        d.dJob, d.dFound, d.dCands, static_cast<unsigned>(capacity), d.dScratch[k % kStreams],
        chunk};
    const unsigned first = static_cast<unsigned>(k * chunk);
    if (LaunchSearch(api, d, space, ulvar, start + first,
                     static_cast<unsigned>(std::min(chunk, count - k * chunk)), first,
                     d.streams[k % kStreams]) != 0)
      return -1;
  }
  if (drain(api, d, 1) != 0 ||
      c.check(api.cuMemcpyDtoHAsync(stageFound, d.dFound, sizeof(uint32_t), d.streams[0]),
              "cuMemcpyDtoHAsync") != 0 ||
      drain(api, d, 0) != 0)
    return -1;
  uint32_t found = 0;
  std::memcpy(&found, stageFound, sizeof found);
  const size_t kept = static_cast<size_t>(std::min<int64_t>(found, capacity));
  if (kept > 0) {
    if (c.check(api.cuMemcpyDtoHAsync(stageCands, d.dCands, kept * kCandidateBytes, d.streams[0]),
                "cuMemcpyDtoHAsync") != 0 ||
        drain(api, d, 0) != 0)
      return -1;
    std::memcpy(cands, stageCands, kept * kCandidateBytes);
  }
  return found;
}

// After a failed batch: when the context is lost (a sticky error such as an
// illegal address or a failed launch, which every later call repeats), reset
// the device and forget everything kept on it, so the next batch builds a
// fresh context. The recorded failure text gains what happened.
void RecoverFromFailure(const DriverApi& api, Device& d) {
  if (!d.ready || api.cuCtxSynchronize() == CUDA_SUCCESS) return;  // nothing lost
  const CUresult r = api.cuDevicePrimaryCtxReset(d.dev);
  std::string text = reinterpret_cast<const char*>(static_cast<uintptr_t>(ErrorAddress()));
  text += r == CUDA_SUCCESS ? " (device reset)"
                            : " (" + DriverErrorText(api, r, "cuDevicePrimaryCtxReset") + ")";
  const int index = d.index;
  d = Device{};
  d.index = index;
  fail(text);
}

// Runs `work` (the driver and the device to it; negative on failure) on
// the selected device with its context current and its module loaded; a
// failure that lost the context resets the device.
template <typename F>
int64_t OnDevice(F&& work) {
  std::lock_guard<std::mutex> lock(deviceMu);
  if (device.index < 0) return fail("no CUDA device selected (trov_set_device first)");
  const DriverApi* api = DriverWithDevices();
  if (api == nullptr) return -1;
  const int64_t r = prepare(*api, device) != 0 ? -1 : work(*api, device);
  if (r < 0) RecoverFromFailure(*api, device);
  return r;
}

// The driver and device `index` for describing it, or null after recording
// the failure.
const DriverApi* DeviceAt(int64_t index, CUdevice* dev) {
  if (index < 0 || index > INT32_MAX) {
    fail("invalid device index " + std::to_string(index));
    return nullptr;
  }
  const DriverApi* api = DriverWithDevices();
  if (api == nullptr) return nullptr;
  if (Call{*api}.check(api->cuDeviceGet(dev, static_cast<int>(index)), "cuDeviceGet") != 0)
    return nullptr;
  return api;
}

}  // namespace
}  // namespace trovdet::cuda

using namespace trovdet;
using namespace trovdet::cuda;

extern "C" {

int64_t trov_device_count(void) {
  return guarded("trov_device_count", []() -> int64_t {
    bool noDevice = false;
    const DriverApi* api = InitDriver(&noDevice);
    if (api == nullptr) return -1;
    if (noDevice) return 0;  // a driver without a GPU: no devices, not a failure
    int n = 0;
    if (Call{*api}.check(api->cuDeviceGetCount(&n), "cuDeviceGetCount") != 0) return -1;
    return n;
  });
}

int64_t trov_set_device(int64_t index) {
  return guarded("trov_set_device", [&]() -> int64_t {
    if (index < 0 || index > INT32_MAX)
      return fail("invalid device index " + std::to_string(index));
    const DriverApi* api = DriverWithDevices();
    if (api == nullptr) return -1;
    std::lock_guard<std::mutex> lock(deviceMu);
    if (device.index != static_cast<int>(index)) {
      // A different device: what was kept on the old one stays with its
      // context (selection happens once per run).
      device = Device{};
      device.index = static_cast<int>(index);
    }
    return prepare(*api, device);
  });
}

int64_t trov_device_name(int64_t index, uintptr_t buf, int64_t len) {
  return guarded("trov_device_name", [&]() -> int64_t {
    CUdevice dev = 0;
    const DriverApi* api = DeviceAt(index, &dev);
    if (api == nullptr) return -1;
    char name[256] = {};
    if (Call{*api}.check(api->cuDeviceGetName(name, sizeof name - 1, dev), "cuDeviceGetName") != 0)
      return -1;
    return CopyName(name, buf, len);
  });
}

int64_t trov_device_info(int64_t index, uintptr_t info, int64_t size) {
  return guarded("trov_device_info", [&]() -> int64_t {
    CUdevice dev = 0;
    const DriverApi* api = DeviceAt(index, &dev);
    if (api == nullptr) return -1;
    const Call c{*api};
    int major = 0, minor = 0;
    if (c.check(
            api->cuDeviceGetAttribute(&major, CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR, dev),
            "cuDeviceGetAttribute") != 0 ||
        c.check(
            api->cuDeviceGetAttribute(&minor, CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR, dev),
            "cuDeviceGetAttribute") != 0)
      return -1;
    trov_device_record r{};
    SetField(r.backend, "CUDA");
    r.kind = TROV_KIND_GPU;
    SetField(r.version, "compute " + std::to_string(major) + "." + std::to_string(minor));
    size_t memory = 0;
    if (api->cuDeviceTotalMem != nullptr && api->cuDeviceTotalMem(&memory, dev) == CUDA_SUCCESS)
      r.memory = memory;
    char pci[32] = {};
    if (api->cuDeviceGetPCIBusId != nullptr &&
        api->cuDeviceGetPCIBusId(pci, sizeof pci - 1, dev) == CUDA_SUCCESS) {
      // The driver writes the domain with eight digits; lspci and
      // nvidia-smi's other tools show four.
      std::string text = pci;
      if (text.size() == 16 && text.compare(0, 4, "0000") == 0) text.erase(0, 4);
      for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      SetField(r.pci, text);
    }
    return PutInfo(r, info, size);
  });
}

int64_t trov_last_error(void) { return ErrorAddress(); }

int64_t trov_factor_batch(uintptr_t hashes, int64_t count, int64_t ulvar, uintptr_t diags,
                          uintptr_t signs) {
  return guarded("trov_factor_batch", [&]() -> int64_t {
    if (CheckBatch(hashes, count, ulvar, diags, signs) != 0) return -1;
    if (count == 0) return 0;
    return OnDevice([&](const DriverApi& api, Device& d) {
      return RunBatch(api, d, reinterpret_cast<const unsigned char*>(hashes), count,
                      static_cast<unsigned>(ulvar), reinterpret_cast<unsigned char*>(diags),
                      reinterpret_cast<unsigned char*>(signs));
    });
  });
}

int64_t trov_search_batch(uintptr_t job, int64_t start, int64_t count, uintptr_t cands,
                          int64_t capacity) {
  return guarded("trov_search_batch", [&]() -> int64_t {
    if (CheckSearch(job, start, count, cands, capacity) != 0) return -1;
    if (count == 0) return 0;
    return OnDevice([&](const DriverApi& api, Device& d) {
      const auto& j = *reinterpret_cast<const trov_search_job*>(job);
      auto* out = reinterpret_cast<trov_candidate*>(cands);
      const int64_t found =
          SearchAhead(api, d, j, static_cast<uint64_t>(start), count, out, capacity);
      if (found != kNotAhead) return found;
      return RunSearch(api, d, j, static_cast<uint64_t>(start), count, out, capacity);
    });
  });
}

}  // extern "C"
