// What the CUDA backend keeps on the selected device between calls, and the
// small steps its batch, search and run-ahead share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cuda/driver.h"
#include "cuda/search_ahead.h"
#include "shared/last_error.h"
#include "trovdet.h"

namespace trovdet::cuda {

inline constexpr size_t kHashBytes = 32;
inline constexpr size_t kPivotBytes = 30 * sizeof(double);
inline constexpr size_t kSignBytes = sizeof(int32_t);
// The device scratch of one nonce of a search: its hash, pivots and sign.
inline constexpr size_t kScratchBytes = kHashBytes + kPivotBytes + kSignBytes;
inline constexpr size_t kCandidateBytes = sizeof(trov_candidate);
inline constexpr int kStreams = 2;

// The selected device and what the library keeps on it between calls.
struct Device {
  int index = -1;
  cudrv::CUdevice dev = 0;
  bool ready = false;  // context current, module loaded, streams made
  cudrv::CUcontext ctx = nullptr;
  cudrv::CUfunction factor = nullptr;
  cudrv::CUfunction searchHash = nullptr, searchFilter = nullptr;
  cudrv::CUstream streams[kStreams] = {};
  // The hashes one wave of the whole device holds: every multiprocessor
  // full of the factor kernel's groups (the kernel that bounds residency).
  int64_t wave = 0;
  std::vector<cudrv::CUevent> chunkDone;  // one per chunk of the largest batch so far
  int64_t capacity = 0;                   // hashes the buffers below hold
  cudrv::CUdeviceptr dHashes = 0, dPivots = 0, dSigns = 0;
  unsigned char* staging = nullptr;  // pinned: hashes, then pivots, then signs
  // The search's: per stream, scratch for `searchChunk` nonces; the job and
  // the counter; room for `searchRoom` candidates on the device and in
  // pinned staging (job and counter first).
  int64_t searchChunk = 0, searchRoom = -1;
  cudrv::CUdeviceptr dScratch[kStreams] = {};
  cudrv::CUdeviceptr dJob = 0, dFound = 0, dCands = 0;
  unsigned char* searchStaging = nullptr;
  RunAhead ahead;  // the search's work ahead of the calls
};

// Error helpers bound to the loaded driver.
struct Call {
  const cudrv::DriverApi& api;
  // Records the failure of `what` and returns -1; 0 for success.
  int64_t check(cudrv::CUresult r, const char* what) const {
    return r == cudrv::CUDA_SUCCESS ? 0 : fail(DriverErrorText(api, r, what));
  }
};

// Makes room for `count` hashes of a batch on the device and in pinned
// staging, and completion events for `chunks` chunks (at least kStreams).
int64_t reserve(const cudrv::DriverApi& api, Device& d, int64_t count, int64_t chunks);

// Waits for the work queued on stream k so far; a kernel fault shows here.
int64_t drain(const cudrv::DriverApi& api, Device& d, int k);

// Where a search's kernels read and write on the device.
struct SearchSpace {
  cudrv::CUdeviceptr job = 0, found = 0, cands = 0;
  unsigned room = 0;               // candidates `cands` holds
  cudrv::CUdeviceptr scratch = 0;  // kScratchBytes per nonce of `chunk`
  int64_t chunk = 0;
};

// Queues the search's three kernels for `n` nonces from `from` on stream
// `s`, the candidates' indices counted from `first` (the nonce's offset
// from the start of the whole search).
int64_t LaunchSearch(const cudrv::DriverApi& api, const Device& d, const SearchSpace& space,
                     unsigned ulvar, uint64_t from, unsigned n, unsigned first, cudrv::CUstream s);

}  // namespace trovdet::cuda
