#include "opencl/cl_api.h"

#include <mutex>

#include "common/platform/dynlib.h"

namespace trovdet::opencl {
namespace {

template <class F>
bool bind(void* lib, const char* name, F& fn, std::string* error) {
  fn = reinterpret_cast<F>(platform::FindSymbol(lib, name, error));
  if (fn == nullptr) *error = std::string(name) + ": " + *error;
  return fn != nullptr;
}

common::Result<const Api*> load() {
  std::string error;
  void* lib = platform::OpenLibrary(kIcdLoader, &error);
  if (lib == nullptr)
    return common::Status::Error("OpenCL not found (" + std::string(kIcdLoader) + "): " + error);
  static Api a;
  const bool ok = bind(lib, "clGetPlatformIDs", a.GetPlatformIDs, &error) &&
                  bind(lib, "clGetPlatformInfo", a.GetPlatformInfo, &error) &&
                  bind(lib, "clGetDeviceIDs", a.GetDeviceIDs, &error) &&
                  bind(lib, "clGetDeviceInfo", a.GetDeviceInfo, &error) &&
                  bind(lib, "clCreateContext", a.CreateContext, &error) &&
                  bind(lib, "clCreateCommandQueue", a.CreateCommandQueue, &error) &&
                  bind(lib, "clCreateProgramWithSource", a.CreateProgramWithSource, &error) &&
                  bind(lib, "clBuildProgram", a.BuildProgram, &error) &&
                  bind(lib, "clGetProgramBuildInfo", a.GetProgramBuildInfo, &error) &&
                  bind(lib, "clCreateKernel", a.CreateKernel, &error) &&
                  bind(lib, "clSetKernelArg", a.SetKernelArg, &error) &&
                  bind(lib, "clCreateBuffer", a.CreateBuffer, &error) &&
                  bind(lib, "clEnqueueWriteBuffer", a.EnqueueWriteBuffer, &error) &&
                  bind(lib, "clEnqueueReadBuffer", a.EnqueueReadBuffer, &error) &&
                  bind(lib, "clEnqueueNDRangeKernel", a.EnqueueNDRangeKernel, &error) &&
                  bind(lib, "clFinish", a.Finish, &error) &&
                  bind(lib, "clReleaseMemObject", a.ReleaseMemObject, &error) &&
                  bind(lib, "clReleaseKernel", a.ReleaseKernel, &error) &&
                  bind(lib, "clReleaseProgram", a.ReleaseProgram, &error) &&
                  bind(lib, "clReleaseCommandQueue", a.ReleaseCommandQueue, &error) &&
                  bind(lib, "clReleaseContext", a.ReleaseContext, &error);
  if (!ok) return common::Status::Error("OpenCL loader " + std::string(kIcdLoader) + ": " + error);
  return static_cast<const Api*>(&a);
}

const char* CodeName(cl_int code) {
  switch (code) {
    case CL_DEVICE_NOT_FOUND:
      return "CL_DEVICE_NOT_FOUND";
    case CL_DEVICE_NOT_AVAILABLE:
      return "CL_DEVICE_NOT_AVAILABLE";
    case CL_OUT_OF_RESOURCES:
      return "CL_OUT_OF_RESOURCES";
    case CL_OUT_OF_HOST_MEMORY:
      return "CL_OUT_OF_HOST_MEMORY";
    case CL_MEM_OBJECT_ALLOCATION_FAILURE:
      return "CL_MEM_OBJECT_ALLOCATION_FAILURE";
    case CL_BUILD_PROGRAM_FAILURE:
      return "CL_BUILD_PROGRAM_FAILURE";
    case CL_INVALID_VALUE:
      return "CL_INVALID_VALUE";
    case CL_INVALID_PLATFORM:
      return "CL_INVALID_PLATFORM";
    case CL_INVALID_DEVICE:
      return "CL_INVALID_DEVICE";
    case CL_INVALID_KERNEL_NAME:
      return "CL_INVALID_KERNEL_NAME";
    case CL_INVALID_KERNEL_ARGS:
      return "CL_INVALID_KERNEL_ARGS";
    case CL_INVALID_WORK_GROUP_SIZE:
      return "CL_INVALID_WORK_GROUP_SIZE";
    case CL_INVALID_BUFFER_SIZE:
      return "CL_INVALID_BUFFER_SIZE";
    case kPlatformNotFound:
      return "CL_PLATFORM_NOT_FOUND_KHR";
    default:
      return "unnamed";
  }
}

}  // namespace

common::Result<const Api*> api() {
  // Loaded once; a failure is remembered too (the loader will not appear).
  static const common::Result<const Api*> bound = load();
  return bound;
}

common::Status ClError(const std::string& what, cl_int code) {
  return common::Status::Error(what + ": OpenCL error " + std::to_string(code) + " (" +
                               CodeName(code) + ")");
}

}  // namespace trovdet::opencl
