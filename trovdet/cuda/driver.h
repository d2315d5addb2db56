// The NVIDIA driver, loaded once at run time: its entry points, its start-up,
// and its errors turned into this library's last-error text in the driver's
// own wording.
#pragma once

#include <cstdint>
#include <string>

#include "cuda/driver_api.h"

namespace trovdet::cuda {

// The driver library's file name as the platform's loader finds it.
#ifdef _WIN32
inline constexpr char kDriverLibrary[] = "nvcuda.dll";
#else
inline constexpr char kDriverLibrary[] = "libcuda.so.1";
#endif

// The oldest driver API the library runs on: CUDA 12.0, drivers R525 and
// later (the kernels' machine code comes from a CUDA 12 assembler).
inline constexpr int kOldestDriverApi = 12000;

// Loads and binds the driver on first use and initialises it. Returns the
// entry points; returns null after recording the failure (no driver, a
// driver older than kOldestDriverApi, or cuInit failing). cuInit's
// CUDA_ERROR_NO_DEVICE is no failure: *noDevice is set and the entry points
// are returned.
const cudrv::DriverApi* InitDriver(bool* noDevice);

// "what: NAME: text" of a driver error, in the driver's own words.
std::string DriverErrorText(const cudrv::DriverApi& api, cudrv::CUresult r, const char* what);

}  // namespace trovdet::cuda
