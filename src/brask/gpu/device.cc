#include "brask/gpu/device.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "brask/gpu/finish.h"
#include "brask/qd/pow.h"

namespace gpu {

using common::Result;
using common::Status;

Device::Device(native lib, std::int64_t index) : lib(lib), index(index) {
  thread = std::thread([this] { loop(); });
}

Device::~Device() {
  Close();
  if (thread.joinable()) thread.join();
}

void Device::loop() {
  while (std::optional<std::function<void()>> call = calls.Recv()) (*call)();
}

void Device::Close() {
  std::call_once(once, [this] { calls.Close(); });
}

Status Device::onThread(const std::function<Status()>& fn) {
  // Shared so the device thread may still be leaving Send when the caller
  // has its result and returns.
  auto result = std::make_shared<common::Chan<Status>>(1);
  // A call that was handed over always runs and answers, so `fn` outlives it.
  bool handed = calls.Send([&fn, result] {
    Status st;
    try {
      st = fn();
    } catch (const std::exception& e) {
      st = Status::Error(std::string("gpu panic: ") + e.what());
    } catch (...) {
      st = Status::Error("gpu panic: unknown exception");
    }
    result->TrySend(st);
  });
  if (!handed) return Status::Error("gpu device closed");
  return *result->Recv();
}

Result<std::unique_ptr<Device>> Device::Open(const std::string& path, std::int64_t device) {
  Result<std::string> libPath = findLib(path);
  if (!libPath.ok()) return libPath.status();
  Result<native> lib = loadNative(*libPath);
  if (!lib.ok()) return lib.status();

  std::unique_ptr<Device> d(new Device(*lib, device));
  std::string name;
  Status st = d->onThread([&]() -> Status {
    Result<std::int64_t> count = d->lib.deviceCount();
    if (!count.ok()) return count.status();
    if (*count < 1) return Status::Error("no CUDA device (count " + std::to_string(*count) + ")");
    if (device < 0 || device >= *count)
      return Status::Error("CUDA device " + std::to_string(device) + " out of range (count " +
                           std::to_string(*count) + ")");
    if (Status set = d->lib.setDevice(device); !set.ok()) return set;
    Result<std::string> n = d->lib.deviceName(device);
    if (!n.ok()) return n.status();
    name = *n;
    return Status();
  });
  if (!st.ok()) {
    d->Close();
    return Status::Error(*libPath + ": " + st.message());
  }
  d->name = name;
  return d;
}

Status Device::Factor(std::span<const common::Hash> hashes, std::uint64_t height,
                      std::span<double> pivots, std::span<std::int32_t> signs) {
  static_assert(sizeof(common::Hash) == hashLen, "hashes are passed to the library as they lie");
  const std::size_t n = hashes.size();
  if (n == 0) return Status();
  const std::span<const std::uint8_t> raw(reinterpret_cast<const std::uint8_t*>(hashes.data()),
                                          hashLen * n);
  const std::int64_t ulvar = height >= qd::UlvarForkHeight ? 1 : 0;

  Status st = onThread([&] { return lib.factor(raw, ulvar, pivots, signs); });
  if (!st.ok()) return st;
  for (std::size_t i = 0; i < n; i++) {
    const std::int32_t s = signs[i];
    if (s != 1 && s != -1)
      return Status::Error("gpu: swap sign " + std::to_string(s) + " at batch index " +
                           std::to_string(i));
  }
  return Status();
}

Result<Device::Found> Device::Search(const trov_search_job& job, std::uint64_t start,
                                     std::int64_t count, std::int64_t capacity) {
  if (!lib.HasSearch()) return Status::Error("gpu: no search in the library");
  const std::size_t room = static_cast<std::size_t>(std::max<std::int64_t>(capacity, 0));
  // Not zeroed: only what the device writes is read, so only the pages it
  // writes are touched.
  std::unique_ptr<trov_candidate[]> buf(new trov_candidate[room]);
  std::int64_t found = 0;
  Status st = onThread([&]() -> Status {
    Result<std::int64_t> n = lib.search(job, start, count, {buf.get(), room});
    if (!n.ok()) return n.status();
    found = *n;
    return Status();
  });
  if (!st.ok()) return st;
  const std::int64_t kept = std::min<std::int64_t>(found, capacity);
  Found f;
  f.cands.assign(buf.get(), buf.get() + kept);
  f.dropped = found - kept;
  std::sort(f.cands.begin(), f.cands.end(),
            [](const trov_candidate& a, const trov_candidate& b) { return a.index < b.index; });
  for (std::size_t k = 0; k < f.cands.size(); k++) {
    const trov_candidate& c = f.cands[k];
    if (k > 0 && f.cands[k - 1].index == c.index)
      return Status::Error("gpu: search index " + std::to_string(c.index) + " twice");
    if (c.sign != 1 && c.sign != -1)
      return Status::Error("gpu: swap sign " + std::to_string(c.sign) + " at search index " +
                           std::to_string(c.index));
    if (c.index >= static_cast<std::uint64_t>(count))
      return Status::Error("gpu: search index " + std::to_string(c.index) + " past " +
                           std::to_string(count) + " nonces");
  }
  return f;
}

Result<std::vector<double>> Device::Dets(std::span<const common::Hash> hashes,
                                         std::uint64_t height) {
  const std::size_t n = hashes.size();
  std::vector<double> diags(pivotsPerMatrix * n);
  std::vector<std::int32_t> signs(n);
  if (Status st = Factor(hashes, height, diags, signs); !st.ok()) return st;
  // Finished here, not on the device thread, which is free for the next batch.
  std::vector<double> dets(n);
  for (std::size_t i = 0; i < n; i++) dets[i] = detFrom(&diags[pivotsPerMatrix * i], signs[i]);
  return dets;
}

}  // namespace gpu
