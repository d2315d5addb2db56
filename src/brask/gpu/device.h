// The program's handle on one opened GPU: the bound device library and a
// device thread on which every call into the library runs, so the device
// selected at open stays selected. Other threads hand their calls over and
// wait; Dets turns a batch of header hashes into determinants, finishing
// each on the calling thread so it equals the CPU determinant bit for bit.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "brask/gpu/binding.h"
#include "common/hash.h"
#include "common/status.h"
#include "common/sync/chan.h"

namespace gpu {

class Device {
 public:
  // Finds and loads the library (`path` is the -lib value, may be empty) and
  // selects device `device` on a new device thread. Errors raised on that
  // thread come back as "<library path>: <error>".
  static common::Result<std::unique_ptr<Device>> Open(const std::string& path, std::int64_t device);

  // Closes the device and waits for its thread to finish the call it runs.
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // The device name the library reported at open.
  const std::string& Name() const { return name; }

  // One determinant per hash, in order, for a block at `height` (which picks
  // the random source's era). No hashes: an empty list, the library is not
  // called. A failure leaves the device usable.
  common::Result<std::vector<double>> Dets(std::span<const common::Hash> hashes,
                                           std::uint64_t height);

  // Dets without the finishing, with the same errors: the library writes 30
  // pivots per hash to `pivots` and the swap sign (checked to be +1 or -1)
  // to `signs`, in the order of the hashes; detFrom of them is the
  // determinant. The caller provides the buffers (at least 30 and 1 per
  // hash); whatever the library leaves unwritten keeps its value, which is
  // zero in Dets' own fresh buffers. On failure they hold nothing of use.
  common::Status Factor(std::span<const common::Hash> hashes, std::uint64_t height,
                        std::span<double> pivots, std::span<std::int32_t> signs);

  // Whether the library has the search (trov_search_batch).
  bool HasSearch() const { return lib.HasSearch(); }

  // The candidates among `count` nonces from `start`, all of job.digits
  // digits (trov_search_batch's contract), with room for `capacity`:
  // sorted by index, each with a swap sign checked to be +1 or -1 and an
  // index checked to be below `count`; `dropped` is how many more the
  // device found but had no room for. Fails with "gpu: no search in the
  // library" when the library lacks it.
  struct Found {
    std::vector<trov_candidate> cands;
    std::int64_t dropped = 0;
  };
  common::Result<Found> Search(const trov_search_job& job, std::uint64_t start, std::int64_t count,
                               std::int64_t capacity);

  // Stops taking calls; the call already taken still completes. Safe from
  // any thread and more than once. Every later call fails with
  // "gpu device closed".
  void Close();

  // Runs `fn` on the device thread and returns its result. An exception
  // thrown by `fn` becomes "gpu panic: <what>" and the thread keeps serving.
  // Internal to the runner; public for its tests.
  common::Status onThread(const std::function<common::Status()>& fn);

 private:
  Device(native lib, std::int64_t index);
  // The body of the device thread: runs the handed calls in order until
  // the call queue is closed.
  void loop();

  native lib;
  std::string name;
  std::int64_t index;
  common::Chan<std::function<void()>> calls{0};
  std::once_flag once;
  std::thread thread;
};

}  // namespace gpu
