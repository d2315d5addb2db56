// The search's run-ahead. The miner asks for one range of nonces at a time
// and waits for it; a range of the default batch (8192 nonces) fills a few
// percent of a large GPU. So once a search call continues the last one
// (the same job, from where it ended), the library also launches the job's
// following nonces, a device-filling segment at a time on each of the two
// streams, and serves the next calls of that job from what is done. Each
// call still returns exactly the candidates of the range it asked for; a
// different job or a start elsewhere drops what was run ahead, and calls
// that do not continue one another run as they come, with nothing wasted.
#pragma once

#include <cstdint>

#include "cuda/driver_api.h"
#include "trovdet.h"

namespace trovdet::cuda {

struct Device;

// One run-ahead segment: its nonces, its own job, counter, candidate room
// and scratch on the device, and its pinned staging (job, then counter,
// then candidates), all used only by its stream.
struct AheadSegment {
  uint64_t start = 0;
  int64_t count = 0;       // 0: nothing launched (the digits' range ended)
  bool collected = false;  // done, and its counter and candidates are in staging
  uint32_t found = 0;
  cudrv::CUdeviceptr dJob = 0, dFound = 0, dCands = 0, dScratch = 0;
  unsigned char* staging = nullptr;
};

struct RunAhead {
  bool called = false;    // a search call came before: `job` and `next` are its
  trov_search_job job{};  // the last call's job, the one run ahead when active
  uint64_t next = 0;      // where the last call ended
  bool active = false;    // the segments hold the nonces from `next` on
  // A segment's nonces (a few waves of the device) and candidate room,
  // fixed when the buffers are first made.
  int64_t length = 0, room = 0;
  AheadSegment seg[2];  // segment k runs on stream k
  int front = 0;        // the segment that holds `next`
};

// The search has nothing run ahead for this call: it runs on its own.
inline constexpr int64_t kNotAhead = -2;

// Serves the search of `count` nonces from `start` with `job` from the
// run-ahead when the call continues the last one (starting the run-ahead
// there if it is not running) and keeps it going. Returns the number found,
// as trov_search_batch does; -1 on a failure; kNotAhead, with the run-ahead
// dropped, when the call is to be searched on its own: it does not continue
// the last call, every hash is a candidate (limit 0 or less), its range
// reaches the last 20-digit nonce, or a segment holds more candidates than
// its room.
int64_t SearchAhead(const cudrv::DriverApi& api, Device& d, const trov_search_job& job,
                    uint64_t start, int64_t count, trov_candidate* out, int64_t capacity);

}  // namespace trovdet::cuda
