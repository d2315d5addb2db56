// The share queue between the mining loop and the pool client: the share
// record, the admission rules that keep at most one ordinary share waiting
// (and one probe share per generation until the pool has adjusted its
// difficulty), the flushes on job changes and closed heights, the answer
// tokens that pace the stratum writer, and the run-wide share counters.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/sync/chan.h"
#include "common/sync/signal.h"

namespace kortan {

// One confirmed share on its way to the pool.
struct share {
  std::string jobID;    // JobID of the job it was found for
  uint64_t height = 0;  // Height of that job
  std::string nonce;    // the nonce in unsigned decimal digits
  double det = 0;       // the CPU determinant of the nonce
  bool block = false;   // det also meets the job's block target
};

// Capacity of submitCh.
inline constexpr size_t submitQueue = 256;
// An ordinary share is admitted only while fewer shares than this wait.
inline constexpr size_t maxQueued = 1;

// Shares waiting for the pool client; never closed. Producers go through
// enqueueShare; the one consuming task takes shares out directly.
extern common::Chan<share> submitCh;
// Serialises everything that puts shares into submitCh or flushes it.
extern std::mutex submitMu;

// An answer token; carries nothing.
struct ack {};
// One token per pool answer after login (stratum), at most 8 waiting.
extern common::Chan<ack> ackCh;

// The highest height at which the pool accepted a block from us; 0 for none.
// Only ever raised.
extern std::atomic<uint64_t> closedHeight;
// The height of the share most recently handed to the pool.
extern std::atomic<uint64_t> inflightHeight;
// Run-wide counters; never reset.
extern std::atomic<uint64_t> accepted;
extern std::atomic<uint64_t> rejected;
extern std::atomic<uint64_t> dropped;
extern std::atomic<uint64_t> blocks;

// True when `h` is above the closed height (or none is closed).
bool heightOpen(uint64_t h);

// True when `s` belongs to the current work (job id and height), its height
// is open unless it is a block share, and its det meets the current share
// target.
bool shareCurrent(const share& s);

// Queues `s` if the admission rules allow it, else counts it dropped. Never
// waits for room. True when queued.
bool enqueueShare(share s);

// Discards every queued share (counted dropped); returns how many.
uint64_t flushSubmits();

// Discards queued ordinary shares at or below `h` and block shares below it,
// keeping the others in order; returns how many were discarded.
uint64_t flushHeight(uint64_t h);

// Records that the pool accepted a block at `h` (0: nothing happens) and
// flushes the queue for it; returns the number discarded.
uint64_t closeHeight(uint64_t h);

// True when `s`, just taken from the queue, is still worth sending; else
// counts it dropped.
bool prepareSend(const share& s);

// Offers an answer token without waiting; lost if 8 are waiting.
void noteSubmitResult();

// Throws away waiting answer tokens, so only answers to the next submit count.
void drainAck();

// Waits for an answer token (consumed), the closing of `stale` (null: never),
// a stop request or the settle time, whichever comes first.
void waitSettle(const std::shared_ptr<common::Signal>& stale);

// Test only: an empty queue, no answer tokens, counters and heights at 0.
void resetSubmitForTest();

}  // namespace kortan
