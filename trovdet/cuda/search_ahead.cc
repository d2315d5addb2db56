#include "cuda/search_ahead.h"

#include <algorithm>
#include <cstring>

#include "cuda/device.h"

namespace trovdet::cuda {
namespace {

using namespace cudrv;

// A segment is this many waves of the device: enough that the tail of one
// wave hides behind the next, few enough that a dropped run-ahead costs
// little.
constexpr int64_t kSegmentWaves = 2;
// Candidate room per segment: one in this many nonces. The miner's filter
// passes about one hash in ten thousand; a segment that finds more than its
// room is searched again on the direct path, so this bounds only memory.
constexpr int64_t kNoncesPerRoom = 16;

// Staging of a segment: the job, the counter (in a candidate-sized slot, so
// the candidates stay aligned), then the candidates.
constexpr size_t kStageFound = sizeof(trov_search_job);
constexpr size_t kStageCands = kStageFound + kCandidateBytes;

// The first nonce past the job's digit count; for 20 digits the largest
// nonce, which is left to the direct path so that no range wraps.
uint64_t DigitsEnd(int digits) {
  uint64_t end = 1;
  for (int i = 0; i < digits && i < 19; i++) end *= 10;
  return digits >= 20 ? UINT64_MAX : end;
}

// Makes every segment's buffers once, for the device's wave.
int64_t ReserveAhead(const DriverApi& api, Device& d) {
  RunAhead& a = d.ahead;
  if (a.length > 0) return 0;
  const Call c{api};
  if (reserve(api, d, 0, kStreams) != 0) return -1;  // the streams' completion events
  const int64_t length = kSegmentWaves * d.wave;
  const int64_t room = std::max<int64_t>(length / kNoncesPerRoom, 1);
  const size_t n = static_cast<size_t>(length), r = static_cast<size_t>(room);
  for (AheadSegment& s : a.seg) {
    void* staging = nullptr;
    if (c.check(api.cuMemAlloc(&s.dJob, sizeof(trov_search_job)), "cuMemAlloc") != 0 ||
        c.check(api.cuMemAlloc(&s.dFound, sizeof(uint32_t)), "cuMemAlloc") != 0 ||
        c.check(api.cuMemAlloc(&s.dCands, r * kCandidateBytes), "cuMemAlloc") != 0 ||
        c.check(api.cuMemAlloc(&s.dScratch, n * kScratchBytes), "cuMemAlloc") != 0 ||
        c.check(api.cuMemHostAlloc(&staging, kStageCands + r * kCandidateBytes, 0),
                "cuMemHostAlloc") != 0)
      return -1;
    s.staging = static_cast<unsigned char*>(staging);
  }
  a.length = length;
  a.room = room;
  return 0;
}

// Queues segment k over `count` nonces from `start` of the run-ahead's job:
// the job and a zero counter in, the three kernels over the whole segment
// in one launch each, the counter out, then its completion event.
int64_t launch(const DriverApi& api, Device& d, int k, uint64_t start, int64_t count) {
  RunAhead& a = d.ahead;
  AheadSegment& s = a.seg[k];
  s.start = start;
  s.count = count;
  s.found = 0;
  s.collected = count == 0;
  if (count == 0) return 0;
  const Call c{api};
  CUstream stream = d.streams[k];
  std::memcpy(s.staging, &a.job, sizeof a.job);
  std::memset(s.staging + kStageFound, 0, sizeof(uint32_t));
  const SearchSpace space{s.dJob,     s.dFound, s.dCands, static_cast<unsigned>(a.room),
                          s.dScratch, a.length};
  if (c.check(api.cuMemcpyHtoDAsync(s.dJob, s.staging, sizeof a.job, stream),
              "cuMemcpyHtoDAsync") != 0 ||
      c.check(api.cuMemcpyHtoDAsync(s.dFound, s.staging + kStageFound, sizeof(uint32_t), stream),
              "cuMemcpyHtoDAsync") != 0 ||
      LaunchSearch(api, d, space, a.job.ulvar != 0 ? 1 : 0, start, static_cast<unsigned>(count), 0,
                   stream) != 0 ||
      c.check(api.cuMemcpyDtoHAsync(s.staging + kStageFound, s.dFound, sizeof(uint32_t), stream),
              "cuMemcpyDtoHAsync") != 0 ||
      c.check(api.cuEventRecord(d.chunkDone[k], stream), "cuEventRecord") != 0)
    return -1;
  return 0;
}

// Waits for segment k and brings its candidates into staging (when they fit
// its room; the caller checks).
int64_t collect(const DriverApi& api, Device& d, int k) {
  AheadSegment& s = d.ahead.seg[k];
  const Call c{api};
  if (c.check(api.cuEventSynchronize(d.chunkDone[k]), "kernel") != 0) return -1;
  std::memcpy(&s.found, s.staging + kStageFound, sizeof s.found);
  if (s.found > 0 && s.found <= d.ahead.room) {
    if (c.check(api.cuMemcpyDtoHAsync(s.staging + kStageCands, s.dCands, s.found * kCandidateBytes,
                                      d.streams[k]),
                "cuMemcpyDtoHAsync") != 0 ||
        drain(api, d, k) != 0)
      return -1;
  }
  s.collected = true;
  return 0;
}

// Starts the run-ahead of the job from `start` (up to `end`, where its
// digits end). Segments dropped earlier may still run (a launch cannot be
// taken back); they are waited for here, so their staging can be written
// again.
int64_t restart(const DriverApi& api, Device& d, uint64_t start, uint64_t end) {
  RunAhead& a = d.ahead;
  for (int k = 0; k < kStreams; k++) {
    if (a.seg[k].count > 0 && !a.seg[k].collected && drain(api, d, k) != 0) return -1;
  }
  a.front = 0;
  const int64_t first = static_cast<int64_t>(std::min<uint64_t>(a.length, end - start));
  const uint64_t second = start + static_cast<uint64_t>(first);
  if (launch(api, d, 0, start, first) != 0 ||
      launch(api, d, 1, second, static_cast<int64_t>(std::min<uint64_t>(a.length, end - second))) !=
          0)
    return -1;
  a.active = true;
  return 0;
}

}  // namespace

int64_t SearchAhead(const DriverApi& api, Device& d, const trov_search_job& job, uint64_t start,
                    int64_t count, trov_candidate* out, int64_t capacity) {
  RunAhead& a = d.ahead;
  const uint64_t end = DigitsEnd(job.digits);
  const uint64_t stop = start + static_cast<uint64_t>(count);
  const bool continues = a.called && start == a.next && std::memcmp(&a.job, &job, sizeof job) == 0;
  a.called = true;
  a.next = stop;
  if (!continues || !(job.limit > 0) || start >= end ||
      static_cast<uint64_t>(count) > end - start) {
    a.active = false;
    a.job = job;
    return kNotAhead;
  }
  // After a failure nothing is assumed of the segments: the next call starts afresh.
  auto failed = [&a]() -> int64_t {
    a.active = a.called = false;
    return -1;
  };
  if (!a.active && (ReserveAhead(api, d) != 0 || restart(api, d, start, end) != 0)) return failed();
  int64_t found = 0;
  for (uint64_t at = start; at < stop;) {
    AheadSegment& s = a.seg[a.front];  // holds `at`: segments follow each other from `next` on
    if (s.count == 0) {                // the digits' range ended before the call did
      a.active = false;
      return kNotAhead;
    }
    if (!s.collected && collect(api, d, a.front) != 0) return failed();
    if (s.found > a.room) {  // candidates were lost for room: search this call directly
      a.active = false;
      return kNotAhead;
    }
    const uint64_t segEnd = s.start + static_cast<uint64_t>(s.count);
    const uint64_t upto = std::min(segEnd, stop);
    const auto* cands = reinterpret_cast<const trov_candidate*>(s.staging + kStageCands);
    for (uint32_t i = 0; i < s.found; i++) {
      const uint64_t nonce = s.start + cands[i].index;
      if (nonce < at || nonce >= upto) continue;
      if (found < capacity) {
        out[found] = cands[i];
        out[found].index = nonce - start;
      }
      found++;
    }
    at = upto;
    if (at == segEnd) {
      // Used up: it runs again after the other segment.
      const AheadSegment& other = a.seg[1 - a.front];
      const uint64_t from = other.start + static_cast<uint64_t>(other.count);
      const int64_t n =
          other.count == 0 ? 0 : static_cast<int64_t>(std::min<uint64_t>(a.length, end - from));
      if (launch(api, d, a.front, from, n) != 0) return failed();
      a.front = 1 - a.front;
    }
  }
  return found;
}

}  // namespace trovdet::cuda
