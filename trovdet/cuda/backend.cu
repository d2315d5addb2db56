// The CUDA backend: devices, selection and names through the CUDA runtime;
// a batch is copied to the selected device, built and factorised there one
// thread per hash by the same inline code as the CPU determinant, and the
// pivots and signs copied back. Every CUDA error becomes the last-error text
// with the runtime's own wording.
#include <cuda_runtime.h>

#include <string>

#include "brask/qd/matrix.h"
#include "shared/checks.h"
#include "shared/last_error.h"
#include "trovdet.h"

namespace trovdet {
namespace {

constexpr int kBlock = 64;  // threads per block; each holds a generator and a matrix

__global__ void factorKernel(const uint8_t* hashes, int64_t count, bool ulvar, double* diags,
                             int32_t* signs) {
  const int64_t i = static_cast<int64_t>(blockIdx.x) * blockDim.x + threadIdx.x;
  if (i >= count) return;
  double m[qd::MatrixSize];
  signs[i] = qd::hashPivots(hashes + qd::HashLen * i, ulvar, m, diags + qd::MatrixDim * i);
}

// Records err with `what` in front; returns -1 for an error, 0 for success.
int64_t check(cudaError_t err, const char* what) {
  if (err == cudaSuccess) return 0;
  return fail(std::string(what) + ": " + cudaGetErrorString(err));
}

// Device memory released when it leaves scope.
struct DeviceBuffer {
  void* p = nullptr;
  ~DeviceBuffer() {
    if (p != nullptr) cudaFree(p);
  }
};

// Copies the hashes in, runs one thread per hash, copies pivots and signs out.
int64_t factorOnDevice(const uint8_t* hashes, int64_t count, bool ulvar, double* diags,
                       int32_t* signs) {
  const size_t hashBytes = static_cast<size_t>(count) * qd::HashLen;
  const size_t diagBytes = static_cast<size_t>(count) * qd::MatrixDim * sizeof(double);
  const size_t signBytes = static_cast<size_t>(count) * sizeof(int32_t);
  DeviceBuffer dHashes, dDiags, dSigns;
  if (check(cudaMalloc(&dHashes.p, hashBytes), "cudaMalloc") != 0 ||
      check(cudaMalloc(&dDiags.p, diagBytes), "cudaMalloc") != 0 ||
      check(cudaMalloc(&dSigns.p, signBytes), "cudaMalloc") != 0 ||
      check(cudaMemcpy(dHashes.p, hashes, hashBytes, cudaMemcpyHostToDevice), "cudaMemcpy") != 0) {
    return -1;
  }
  const int64_t blocks = (count + kBlock - 1) / kBlock;
  factorKernel<<<static_cast<unsigned>(blocks), kBlock>>>(
      static_cast<const uint8_t*>(dHashes.p), count, ulvar, static_cast<double*>(dDiags.p),
      static_cast<int32_t*>(dSigns.p));
  if (check(cudaGetLastError(), "kernel launch") != 0 ||
      check(cudaDeviceSynchronize(), "kernel") != 0 ||
      check(cudaMemcpy(diags, dDiags.p, diagBytes, cudaMemcpyDeviceToHost), "cudaMemcpy") != 0 ||
      check(cudaMemcpy(signs, dSigns.p, signBytes, cudaMemcpyDeviceToHost), "cudaMemcpy") != 0) {
    return -1;
  }
  return 0;
}

}  // namespace
}  // namespace trovdet

using namespace trovdet;

extern "C" {

int64_t trov_device_count(void) {
  return guarded("trov_device_count", []() -> int64_t {
    int n = 0;
    const cudaError_t err = cudaGetDeviceCount(&n);
    if (err != cudaSuccess) return fail(cudaGetErrorString(err));  // the runtime's own words
    return n;
  });
}

int64_t trov_set_device(int64_t index) {
  return guarded("trov_set_device", [&]() -> int64_t {
    if (index < 0 || index > INT32_MAX)
      return fail("invalid device index " + std::to_string(index));
    return check(cudaSetDevice(static_cast<int>(index)), "cudaSetDevice");
  });
}

int64_t trov_device_name(int64_t index, uintptr_t buf, int64_t len) {
  return guarded("trov_device_name", [&]() -> int64_t {
    if (index < 0 || index > INT32_MAX)
      return fail("invalid device index " + std::to_string(index));
    cudaDeviceProp prop;
    if (check(cudaGetDeviceProperties(&prop, static_cast<int>(index)), "cudaGetDeviceProperties") !=
        0)
      return -1;
    return copyName(prop.name, buf, len);
  });
}

int64_t trov_last_error(void) { return errorAddress(); }

int64_t trov_factor_batch(uintptr_t hashes, int64_t count, int64_t ulvar, uintptr_t diags,
                          uintptr_t signs) {
  return guarded("trov_factor_batch", [&]() -> int64_t {
    if (checkBatch(hashes, count, ulvar, diags, signs) != 0) return -1;
    if (count == 0) return 0;
    return factorOnDevice(reinterpret_cast<const uint8_t*>(hashes), count, ulvar == 1,
                          reinterpret_cast<double*>(diags), reinterpret_cast<int32_t*>(signs));
  });
}

}  // extern "C"
