#include "opencl/cl_device.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "kernel/geometry.h"
#include "opencl/kernel_source.h"
#include "shared/device_info.h"

namespace trovdet::opencl {
namespace {

using common::Result;
using common::Status;

// Hashes per launch: bounds a launch's time on a display GPU and the device
// buffers, whatever the batch.
constexpr int64_t kChunk = int64_t{1} << 16;
constexpr size_t kPivotBytes = 30 * sizeof(double);  // also a hash's 30 packed rows

const char* const kEntryNames[] = {"trov_factor_kernel",      "trov_forced_kernel",
                                   "trov_build_kernel",       "trov_lu_kernel",
                                   "trov_search_hash_kernel", "trov_search_filter_kernel"};

std::string PlatformText(const Api& cl, cl_platform_id p, cl_platform_info what) {
  size_t n = 0;
  if (cl.GetPlatformInfo(p, what, 0, nullptr, &n) != CL_SUCCESS || n == 0) return "";
  std::string s(n, '\0');
  if (cl.GetPlatformInfo(p, what, n, s.data(), nullptr) != CL_SUCCESS) return "";
  s.resize(s.find('\0') == std::string::npos ? n : s.find('\0'));
  return s;
}

std::string DeviceText(const Api& cl, cl_device_id d, cl_device_info what) {
  size_t n = 0;
  if (cl.GetDeviceInfo(d, what, 0, nullptr, &n) != CL_SUCCESS || n == 0) return "";
  std::string s(n, '\0');
  if (cl.GetDeviceInfo(d, what, n, s.data(), nullptr) != CL_SUCCESS) return "";
  s.resize(s.find('\0') == std::string::npos ? n : s.find('\0'));
  return s;
}

bool HasExtension(const std::string& list, const std::string& name) {
  return (" " + list + " ").find(" " + name + " ") != std::string::npos;
}

std::string BuildLog(const Api& cl, cl_program program, cl_device_id device) {
  size_t n = 0;
  if (cl.GetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &n) != CL_SUCCESS ||
      n == 0)
    return "(no build log)";
  std::string log(n, '\0');
  if (cl.GetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, n, log.data(), nullptr) !=
      CL_SUCCESS)
    return "(no build log)";
  log.resize(log.find('\0') == std::string::npos ? n : log.find('\0'));
  return log;
}

// The PCI address through whichever extension the driver offers: the
// Khronos one, NVIDIA's or AMD's; empty when none.
std::string PciAddress(const Api& cl, cl_device_id d, const std::string& extensions) {
  if (HasExtension(extensions, "cl_khr_pci_bus_info")) {
    struct {
      cl_uint domain, bus, device, function;
    } pci{};
    constexpr cl_device_info kPciBusInfoKhr = 0x410F;
    if (cl.GetDeviceInfo(d, kPciBusInfoKhr, sizeof pci, &pci, nullptr) == CL_SUCCESS)
      return PciText(pci.domain, pci.bus, pci.device, pci.function);
  }
  if (HasExtension(extensions, "cl_nv_device_attribute_query")) {
    constexpr cl_device_info kPciBusIdNv = 0x4008, kPciSlotIdNv = 0x4009, kPciDomainIdNv = 0x400A;
    cl_uint bus = 0, slot = 0, domain = 0;
    if (cl.GetDeviceInfo(d, kPciBusIdNv, sizeof bus, &bus, nullptr) == CL_SUCCESS &&
        cl.GetDeviceInfo(d, kPciSlotIdNv, sizeof slot, &slot, nullptr) == CL_SUCCESS) {
      cl.GetDeviceInfo(d, kPciDomainIdNv, sizeof domain, &domain, nullptr);  // newer drivers only
      return PciText(domain, bus, slot >> 3, slot & 7);
    }
  }
  if (HasExtension(extensions, "cl_amd_device_attribute_query")) {
    // CL_DEVICE_TOPOLOGY_AMD: a type word, then (for PCIe) bus, device and
    // function bytes after 17 unused ones.
    constexpr cl_device_info kTopologyAmd = 0x4037;
    struct {
      cl_uint type;
      char unused[17];
      char bus, device, function;
    } topology{};
    if (cl.GetDeviceInfo(d, kTopologyAmd, sizeof topology, &topology, nullptr) == CL_SUCCESS &&
        topology.type == 1)
      return PciText(0, static_cast<unsigned char>(topology.bus),
                     static_cast<unsigned char>(topology.device),
                     static_cast<unsigned char>(topology.function));
  }
  return "";
}

}  // namespace

trov_device_record Describe(const Api& cl, const DeviceRef& device) {
  trov_device_record info{};
  SetField(info.backend, "OpenCL");
  cl_device_type type = 0;
  cl.GetDeviceInfo(device.device, CL_DEVICE_TYPE, sizeof type, &type, nullptr);
  info.kind = (type & CL_DEVICE_TYPE_GPU) != 0   ? TROV_KIND_GPU
              : (type & CL_DEVICE_TYPE_CPU) != 0 ? TROV_KIND_CPU
                                                 : TROV_KIND_OTHER;
  cl_ulong memory = 0;
  if (cl.GetDeviceInfo(device.device, CL_DEVICE_GLOBAL_MEM_SIZE, sizeof memory, &memory, nullptr) ==
      CL_SUCCESS)
    info.memory = memory;
  SetField(info.version, DeviceText(cl, device.device, CL_DEVICE_VERSION));
  SetField(info.pci,
           PciAddress(cl, device.device, DeviceText(cl, device.device, CL_DEVICE_EXTENSIONS)));
  return info;
}

Result<std::vector<DeviceRef>> ListDevices(const Api& cl) {
  cl_uint np = 0;
  const cl_int rc = cl.GetPlatformIDs(0, nullptr, &np);
  if (rc == kPlatformNotFound || (rc == CL_SUCCESS && np == 0)) return std::vector<DeviceRef>{};
  if (rc != CL_SUCCESS) return ClError("clGetPlatformIDs", rc);
  std::vector<cl_platform_id> platforms(np);
  if (const cl_int e = cl.GetPlatformIDs(np, platforms.data(), nullptr); e != CL_SUCCESS)
    return ClError("clGetPlatformIDs", e);
  std::vector<DeviceRef> all;
  for (cl_platform_id p : platforms) {
    cl_uint nd = 0;
    const cl_int e = cl.GetDeviceIDs(p, CL_DEVICE_TYPE_ALL, 0, nullptr, &nd);
    if (e == CL_DEVICE_NOT_FOUND || nd == 0) continue;
    if (e != CL_SUCCESS) return ClError("clGetDeviceIDs", e);
    std::vector<cl_device_id> ids(nd);
    if (const cl_int e2 = cl.GetDeviceIDs(p, CL_DEVICE_TYPE_ALL, nd, ids.data(), nullptr);
        e2 != CL_SUCCESS)
      return ClError("clGetDeviceIDs", e2);
    const std::string pname = PlatformText(cl, p, CL_PLATFORM_NAME);
    for (cl_device_id d : ids) {
      cl_device_type type = 0;
      cl.GetDeviceInfo(d, CL_DEVICE_TYPE, sizeof type, &type, nullptr);
      all.push_back({p, d, "OpenCL: " + pname + ": " + DeviceText(cl, d, CL_DEVICE_NAME),
                     (type & CL_DEVICE_TYPE_GPU) != 0,
                     HasExtension(DeviceText(cl, d, CL_DEVICE_EXTENSIONS), "cl_khr_fp64")});
    }
  }
  std::stable_sort(all.begin(), all.end(), [](const DeviceRef& a, const DeviceRef& b) {
    return a.fp64 != b.fp64 ? a.fp64 : a.gpu != b.gpu ? a.gpu : false;
  });
  return all;
}

Result<std::unique_ptr<Runner>> Runner::create(const Api& cl, const DeviceRef& device) {
  if (!device.fp64)
    return Status::Error(device.name +
                         ": no double precision (cl_khr_fp64), which the determinant needs");
  std::unique_ptr<Runner> r(new Runner(cl));
  cl_int rc = CL_SUCCESS;
  const cl_context_properties props[] = {
      CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(device.platform), 0};
  r->context_ = cl.CreateContext(props, 1, &device.device, nullptr, nullptr, &rc);
  if (rc != CL_SUCCESS) return ClError("clCreateContext", rc);
  r->queue_ = cl.CreateCommandQueue(r->context_, device.device, 0, &rc);
  if (rc != CL_SUCCESS) return ClError("clCreateCommandQueue", rc);
  const char* text = kKernelSource;
  const size_t size = kKernelSourceSize;
  r->program_ = cl.CreateProgramWithSource(r->context_, 1, &text, &size, &rc);
  if (rc != CL_SUCCESS) return ClError("clCreateProgramWithSource", rc);
  // No fast-math option: the kernels need IEEE rounding (and the source
  // switches contraction off itself).
  rc = cl.BuildProgram(r->program_, 1, &device.device, "-cl-std=CL1.2", nullptr, nullptr);
  if (rc != CL_SUCCESS)
    return Status::Error(device.name + ": kernel build failed (OpenCL error " + std::to_string(rc) +
                         "):\n" + BuildLog(cl, r->program_, device.device));
  for (int e = 0; e < kEntries; e++) {
    r->kernels_[e] = cl.CreateKernel(r->program_, kEntryNames[e], &rc);
    if (rc != CL_SUCCESS) return ClError(std::string("clCreateKernel ") + kEntryNames[e], rc);
  }
  return r;
}

Runner::~Runner() {
  for (Buffer* b : {&in_, &out_, &signs_, &job_, &found_, &cands_})
    if (b->mem != nullptr) cl_.ReleaseMemObject(b->mem);
  for (cl_kernel k : kernels_)
    if (k != nullptr) cl_.ReleaseKernel(k);
  if (program_ != nullptr) cl_.ReleaseProgram(program_);
  if (queue_ != nullptr) cl_.ReleaseCommandQueue(queue_);
  if (context_ != nullptr) cl_.ReleaseContext(context_);
}

Status Runner::ensure(Buffer& b, size_t bytes) {
  if (b.size >= bytes) return Status();
  if (b.mem != nullptr) cl_.ReleaseMemObject(b.mem);
  b = Buffer{};
  cl_int rc = CL_SUCCESS;
  b.mem = cl_.CreateBuffer(context_, CL_MEM_READ_WRITE, bytes, nullptr, &rc);
  if (rc != CL_SUCCESS) return ClError("clCreateBuffer", rc);
  b.size = bytes;
  return Status();
}

Status Runner::run(Entry entry, const Io& io, int64_t count, const uint32_t* ulvar,
                   const ForcedWord* forced) {
  const int64_t chunk = std::min(count, kChunk);
  for (Status s : {ensure(in_, io.inBytes * chunk), ensure(out_, io.outBytes * chunk),
                   ensure(signs_, sizeof(int32_t) * chunk)})
    if (!s.ok()) return s;
  cl_kernel k = kernels_[entry];
  for (int64_t first = 0; first < count; first += kChunk) {
    const cl_uint n = static_cast<cl_uint>(std::min(count - first, kChunk));
    const auto* in = static_cast<const uint8_t*>(io.in) + io.inBytes * first;
    cl_int rc = cl_.EnqueueWriteBuffer(queue_, in_.mem, CL_FALSE, 0, io.inBytes * n, in, 0, nullptr,
                                       nullptr);
    if (rc != CL_SUCCESS) return ClError("clEnqueueWriteBuffer", rc);
    cl_uint arg = 0;
    auto set = [&](size_t size, const void* value) {
      if (rc == CL_SUCCESS) rc = cl_.SetKernelArg(k, arg++, size, value);
    };
    set(sizeof(cl_mem), &in_.mem);
    set(sizeof n, &n);
    if (ulvar != nullptr) set(sizeof *ulvar, ulvar);
    set(sizeof(cl_mem), &out_.mem);
    if (io.signs != nullptr) set(sizeof(cl_mem), &signs_.mem);
    if (forced != nullptr) {
      // The forced hash counts from the chunk's first; elsewhere no index
      // matches.
      const int64_t at = static_cast<int64_t>(forced->hash) - first;
      const cl_uint hash = at >= 0 && at < n ? static_cast<cl_uint>(at) : 0xFFFFFFFFu;
      const cl_ulong value = forced->value;
      set(sizeof hash, &hash);
      set(sizeof forced->row, &forced->row);
      set(sizeof forced->word, &forced->word);
      set(sizeof value, &value);
    }
    if (rc != CL_SUCCESS) return ClError("clSetKernelArg", rc);
    const size_t groups = (n + TROV_KERNEL_HASHES_PER_GROUP - 1) / TROV_KERNEL_HASHES_PER_GROUP;
    const size_t global = groups * TROV_KERNEL_GROUP, local = TROV_KERNEL_GROUP;
    rc = cl_.EnqueueNDRangeKernel(queue_, k, 1, nullptr, &global, &local, 0, nullptr, nullptr);
    if (rc != CL_SUCCESS) return ClError(std::string("launch ") + kEntryNames[entry], rc);
    auto* out = static_cast<uint8_t*>(io.out) + io.outBytes * first;
    rc = cl_.EnqueueReadBuffer(queue_, out_.mem, CL_FALSE, 0, io.outBytes * n, out, 0, nullptr,
                               nullptr);
    if (rc == CL_SUCCESS && io.signs != nullptr)
      rc = cl_.EnqueueReadBuffer(queue_, signs_.mem, CL_FALSE, 0, sizeof(int32_t) * n,
                                 io.signs + first, 0, nullptr, nullptr);
    if (rc != CL_SUCCESS) return ClError("clEnqueueReadBuffer", rc);
    // The host buffers belong to the caller only during the call; the next
    // chunk reuses the device buffers.
    if (const cl_int f = cl_.Finish(queue_); f != CL_SUCCESS)
      return ClError(std::string("run ") + kEntryNames[entry], f);
  }
  return Status();
}

Status Runner::factor(const uint8_t* hashes, int64_t count, bool ulvar, double* pivots,
                      int32_t* signs) {
  const uint32_t era = ulvar ? 1 : 0;
  return run(kFactor, {hashes, 32, pivots, kPivotBytes, signs}, count, &era, nullptr);
}

Status Runner::FactorForced(const uint8_t* hashes, int64_t count, bool ulvar,
                            const ForcedWord& forced, double* pivots, int32_t* signs) {
  const uint32_t era = ulvar ? 1 : 0;
  return run(kForced, {hashes, 32, pivots, kPivotBytes, signs}, count, &era, &forced);
}

Status Runner::build(const uint8_t* hashes, int64_t count, bool ulvar, uint64_t* rows) {
  const uint32_t era = ulvar ? 1 : 0;
  return run(kBuild, {hashes, 32, rows, kPivotBytes, nullptr}, count, &era, nullptr);
}

Status Runner::lu(const double* matrices, int64_t count, double* pivots, int32_t* signs) {
  return run(kLu, {matrices, 900 * sizeof(double), pivots, kPivotBytes, signs}, count, nullptr,
             nullptr);
}

// Each chunk is hashed, factorised and filtered on the device (three
// launches, see trov_search.h) into one counter and one candidate array;
// only those come back, at the end.
Result<int64_t> Runner::search(const trov_search_job& job, uint64_t start, int64_t count,
                               trov_candidate* cands, int64_t capacity) {
  const int64_t chunk = std::min(count, kChunk);
  capacity = std::min(capacity, count);  // no more can be found
  for (Status s : {ensure(in_, 32 * chunk), ensure(out_, kPivotBytes * chunk),
                   ensure(signs_, sizeof(int32_t) * chunk), ensure(job_, sizeof job),
                   ensure(found_, sizeof(cl_uint)),
                   ensure(cands_, sizeof(trov_candidate) * std::max<int64_t>(capacity, 1))})
    if (!s.ok()) return s;
  const cl_uint zero = 0;
  cl_int rc =
      cl_.EnqueueWriteBuffer(queue_, job_.mem, CL_FALSE, 0, sizeof job, &job, 0, nullptr, nullptr);
  if (rc == CL_SUCCESS)
    rc = cl_.EnqueueWriteBuffer(queue_, found_.mem, CL_TRUE, 0, sizeof zero, &zero, 0, nullptr,
                                nullptr);
  if (rc != CL_SUCCESS) return ClError("clEnqueueWriteBuffer", rc);
  const cl_uint ulvar = job.ulvar != 0 ? 1 : 0;
  const cl_uint room = static_cast<cl_uint>(capacity);
  for (int64_t first = 0; first < count; first += kChunk) {
    const cl_uint n = static_cast<cl_uint>(std::min(count - first, kChunk));
    const cl_ulong from = start + static_cast<uint64_t>(first);
    const cl_uint offset = static_cast<cl_uint>(first);
    // Sets the arguments of `entry` in order and launches it over the chunk.
    auto launch = [&](Entry entry, std::initializer_list<std::pair<size_t, const void*>> args) {
      cl_uint arg = 0;
      for (const auto& [size, value] : args)
        if (rc == CL_SUCCESS) rc = cl_.SetKernelArg(kernels_[entry], arg++, size, value);
      if (rc != CL_SUCCESS) return ClError("clSetKernelArg", rc);
      const size_t groups = (n + TROV_KERNEL_HASHES_PER_GROUP - 1) / TROV_KERNEL_HASHES_PER_GROUP;
      const size_t global = groups * TROV_KERNEL_GROUP, local = TROV_KERNEL_GROUP;
      rc = cl_.EnqueueNDRangeKernel(queue_, kernels_[entry], 1, nullptr, &global, &local, 0,
                                    nullptr, nullptr);
      if (rc != CL_SUCCESS) return ClError(std::string("launch ") + kEntryNames[entry], rc);
      return Status();
    };
    if (Status s = launch(kSearchHash, {{sizeof(cl_mem), &job_.mem},
                                        {sizeof from, &from},
                                        {sizeof n, &n},
                                        {sizeof(cl_mem), &in_.mem}});
        !s.ok())
      return s;
    if (Status s = launch(kFactor, {{sizeof(cl_mem), &in_.mem},
                                    {sizeof n, &n},
                                    {sizeof ulvar, &ulvar},
                                    {sizeof(cl_mem), &out_.mem},
                                    {sizeof(cl_mem), &signs_.mem}});
        !s.ok())
      return s;
    if (Status s = launch(kSearchFilter, {{sizeof(cl_mem), &job_.mem},
                                          {sizeof n, &n},
                                          {sizeof offset, &offset},
                                          {sizeof(cl_mem), &out_.mem},
                                          {sizeof(cl_mem), &signs_.mem},
                                          {sizeof(cl_mem), &found_.mem},
                                          {sizeof(cl_mem), &cands_.mem},
                                          {sizeof room, &room}});
        !s.ok())
      return s;
  }
  cl_uint found = 0;
  rc = cl_.EnqueueReadBuffer(queue_, found_.mem, CL_TRUE, 0, sizeof found, &found, 0, nullptr,
                             nullptr);
  if (rc != CL_SUCCESS) return ClError("clEnqueueReadBuffer", rc);
  const int64_t kept = std::min<int64_t>(found, capacity);
  if (kept > 0) {
    rc = cl_.EnqueueReadBuffer(queue_, cands_.mem, CL_TRUE, 0, sizeof(trov_candidate) * kept, cands,
                               0, nullptr, nullptr);
    if (rc != CL_SUCCESS) return ClError("clEnqueueReadBuffer", rc);
  }
  return static_cast<int64_t>(found);
}

}  // namespace trovdet::opencl
