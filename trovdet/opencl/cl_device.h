// The OpenCL devices that can run the proof-of-work kernels, and one device
// made ready to run them: its context, queue, the program built from the
// shared kernel source, and device buffers kept across calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/status.h"
#include "opencl/cl_api.h"
#include "trovdet.h"

namespace trovdet::opencl {

struct DeviceRef {
  cl_platform_id platform;
  cl_device_id device;
  std::string name;  // "OpenCL: <platform>: <device>"
  bool gpu;
  bool fp64;  // cl_khr_fp64: the kernels need doubles
};

// Every device of every platform: those with doubles first, GPUs before
// other kinds, then in the platforms' own order. No platform installed is
// an empty list, not an error.
common::Result<std::vector<DeviceRef>> ListDevices(const Api& cl);

// What `device` is (trov_device_info): its kind, global memory, OpenCL
// version and, where the driver tells it, its PCI address.
trov_device_record Describe(const Api& cl, const DeviceRef& device);

// What a test forces into the hash kernel: the seeded generator word `word`
// (a feed word, 274..333) of row `row` of hash `hash` becomes `value`.
struct ForcedWord {
  uint32_t hash;
  uint32_t row;
  uint32_t word;
  uint64_t value;
};

class Runner {
 public:
  // Builds the program for `device` (refusing a device without doubles);
  // a failed build's error carries the compiler's log.
  static common::Result<std::unique_ptr<Runner>> create(const Api& cl, const DeviceRef& device);
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // 30 pivots and the swap sign per 32-byte hash (trov_factor_batch).
  common::Status factor(const uint8_t* hashes, int64_t count, bool ulvar, double* pivots,
                        int32_t* signs);
  // The same with one generator word crafted (trov_forced_kernel).
  common::Status FactorForced(const uint8_t* hashes, int64_t count, bool ulvar,
                              const ForcedWord& forced, double* pivots, int32_t* signs);
  // The matrices only: 30 words per hash, element j of row i in bits 2j..2j+1
  // of word i (trov_build_kernel).
  common::Status build(const uint8_t* hashes, int64_t count, bool ulvar, uint64_t* rows);
  // Pivots and signs of given row-major 30x30 matrices (trov_lu_kernel).
  common::Status lu(const double* matrices, int64_t count, double* pivots, int32_t* signs);
  // The search (trov_search_batch, arguments checked): candidates among the
  // `count` nonces from `start`, up to `capacity` written to `cands`; the
  // number found, which may be more.
  common::Result<int64_t> search(const trov_search_job& job, uint64_t start, int64_t count,
                                 trov_candidate* cands, int64_t capacity);

 private:
  struct Buffer {
    cl_mem mem = nullptr;
    size_t size = 0;
  };
  enum Entry { kFactor, kForced, kBuild, kLu, kSearchHash, kSearchFilter, kEntries };

  Runner(const Api& cl) : cl_(cl) {}
  common::Status ensure(Buffer& b, size_t bytes);
  // Runs `entry` over `count` items in launches of at most kChunk: inputs
  // (bytes per item) copied in, outputs copied out; extra scalar arguments
  // after the buffers.
  struct Io {
    const void* in;
    size_t inBytes;  // per item
    void* out;
    size_t outBytes;  // per item
    int32_t* signs;   // null for the build kernel
  };
  common::Status run(Entry entry, const Io& io, int64_t count, const uint32_t* ulvar,
                     const ForcedWord* forced);

  const Api& cl_;
  cl_context context_ = nullptr;
  cl_command_queue queue_ = nullptr;
  cl_program program_ = nullptr;
  cl_kernel kernels_[kEntries] = {};
  Buffer in_, out_, signs_;
  Buffer job_, found_, cands_;  // the search's
};

}  // namespace trovdet::opencl
