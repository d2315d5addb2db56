// A stand-in OpenCL loader for the default library's tests: it forwards
// every call the OpenCL backend makes to the machine's real loader (PoCL
// here), but reports each device as a GPU, so a machine without a GPU can
// show the default library choosing OpenCL. Its soname is libOpenCL.so.1:
// preloaded (LD_PRELOAD), it is what the backend's own dlopen finds.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

void* real() {
  static void* lib = [] {
    void* l = dlopen(TROVDET_REAL_OPENCL, RTLD_NOW | RTLD_LOCAL);
    if (l == nullptr) {
      std::fprintf(stderr, "gpu_typed_opencl: %s\n", dlerror());
      std::abort();
    }
    return l;
  }();
  return lib;
}

template <typename R, typename... A>
R call(const char* name, A... a) {
  auto fn = reinterpret_cast<R (*)(A...)>(dlsym(real(), name));
  if (fn == nullptr) std::abort();
  return fn(a...);
}

}  // namespace

extern "C" {

cl_int clGetPlatformIDs(cl_uint n, cl_platform_id* p, cl_uint* np) {
  return call<cl_int>("clGetPlatformIDs", n, p, np);
}
cl_int clGetPlatformInfo(cl_platform_id p, cl_platform_info w, size_t n, void* v, size_t* r) {
  return call<cl_int>("clGetPlatformInfo", p, w, n, v, r);
}
cl_int clGetDeviceIDs(cl_platform_id p, cl_device_type t, cl_uint n, cl_device_id* d, cl_uint* nd) {
  return call<cl_int>("clGetDeviceIDs", p, t, n, d, nd);
}
cl_int clGetDeviceInfo(cl_device_id d, cl_device_info w, size_t n, void* v, size_t* r) {
  if (w == CL_DEVICE_TYPE) {
    if (r != nullptr) *r = sizeof(cl_device_type);
    if (v != nullptr) {
      if (n < sizeof(cl_device_type)) return CL_INVALID_VALUE;
      *static_cast<cl_device_type*>(v) = CL_DEVICE_TYPE_GPU;
    }
    return CL_SUCCESS;
  }
  return call<cl_int>("clGetDeviceInfo", d, w, n, v, r);
}
cl_context clCreateContext(const cl_context_properties* p, cl_uint n, const cl_device_id* d,
                           void(CL_CALLBACK* cb)(const char*, const void*, size_t, void*), void* u,
                           cl_int* e) {
  return call<cl_context>("clCreateContext", p, n, d, cb, u, e);
}
cl_command_queue clCreateCommandQueue(cl_context c, cl_device_id d, cl_command_queue_properties p,
                                      cl_int* e) {
  return call<cl_command_queue>("clCreateCommandQueue", c, d, p, e);
}
cl_program clCreateProgramWithSource(cl_context c, cl_uint n, const char** s, const size_t* l,
                                     cl_int* e) {
  return call<cl_program>("clCreateProgramWithSource", c, n, s, l, e);
}
cl_int clBuildProgram(cl_program p, cl_uint n, const cl_device_id* d, const char* o,
                      void(CL_CALLBACK* cb)(cl_program, void*), void* u) {
  return call<cl_int>("clBuildProgram", p, n, d, o, cb, u);
}
cl_int clGetProgramBuildInfo(cl_program p, cl_device_id d, cl_program_build_info w, size_t n,
                             void* v, size_t* r) {
  return call<cl_int>("clGetProgramBuildInfo", p, d, w, n, v, r);
}
cl_kernel clCreateKernel(cl_program p, const char* name, cl_int* e) {
  return call<cl_kernel>("clCreateKernel", p, name, e);
}
cl_int clSetKernelArg(cl_kernel k, cl_uint i, size_t n, const void* v) {
  return call<cl_int>("clSetKernelArg", k, i, n, v);
}
cl_mem clCreateBuffer(cl_context c, cl_mem_flags f, size_t n, void* h, cl_int* e) {
  return call<cl_mem>("clCreateBuffer", c, f, n, h, e);
}
cl_int clEnqueueWriteBuffer(cl_command_queue q, cl_mem m, cl_bool b, size_t o, size_t n,
                            const void* p, cl_uint ne, const cl_event* w, cl_event* ev) {
  return call<cl_int>("clEnqueueWriteBuffer", q, m, b, o, n, p, ne, w, ev);
}
cl_int clEnqueueReadBuffer(cl_command_queue q, cl_mem m, cl_bool b, size_t o, size_t n, void* p,
                           cl_uint ne, const cl_event* w, cl_event* ev) {
  return call<cl_int>("clEnqueueReadBuffer", q, m, b, o, n, p, ne, w, ev);
}
cl_int clEnqueueNDRangeKernel(cl_command_queue q, cl_kernel k, cl_uint dims, const size_t* off,
                              const size_t* global, const size_t* local, cl_uint ne,
                              const cl_event* w, cl_event* ev) {
  return call<cl_int>("clEnqueueNDRangeKernel", q, k, dims, off, global, local, ne, w, ev);
}
cl_int clFinish(cl_command_queue q) { return call<cl_int>("clFinish", q); }
cl_int clReleaseMemObject(cl_mem m) { return call<cl_int>("clReleaseMemObject", m); }
cl_int clReleaseKernel(cl_kernel k) { return call<cl_int>("clReleaseKernel", k); }
cl_int clReleaseProgram(cl_program p) { return call<cl_int>("clReleaseProgram", p); }
cl_int clReleaseCommandQueue(cl_command_queue q) {
  return call<cl_int>("clReleaseCommandQueue", q);
}
cl_int clReleaseContext(cl_context c) { return call<cl_int>("clReleaseContext", c); }

}  // extern "C"
