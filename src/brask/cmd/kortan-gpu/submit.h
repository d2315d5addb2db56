// The share queue's rules, on the run state's queue (submitCh) and its
// counters: the admission rules that keep at most one ordinary share waiting
// (and one probe share per generation until the pool has adjusted its
// difficulty), asked by the mining loop before its costly confirmation and
// applied again when a share is queued; the flushes on job changes and closed
// heights; the last test before a share is sent; and the answer tokens that
// pace the stratum writer. Depends on the run state and the target test.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "brask/cmd/kortan-gpu/runstate.h"
#include "common/sync/signal.h"

namespace kortan {

// True when `h` is above the closed height (or none is closed).
bool heightOpen(const RunState& rs, uint64_t h);

// Whether what was found for the job `jobID` at `height` still belongs to
// the current work `w` (null: none): the same job id and height, and the
// height open unless it is a block's. The one test of currency, for shares
// (shareCurrent) and for the mining loop's batches, which ask sameJob once
// per work and heightOpen per result.
bool sameJob(const work& w, std::string_view jobID, uint64_t height);
bool stillCurrent(const RunState& rs, const work* w, std::string_view jobID, uint64_t height,
                  bool block);

// True when `s` belongs to the current work (job id and height), its height
// is open unless it is a block share, and its det meets the current share
// target.
bool shareCurrent(const RunState& rs, const share& s);

// True when an ordinary share of the current work `w` would be refused now
// (its generation's probe is used up, or a share already waits), whatever the
// share: the mining loop asks this before confirming a candidate.
bool OrdinaryRefused(const RunState& rs, const work& w);

// Queues `s` if the admission rules allow it, else counts it dropped. Never
// waits for room. True when queued.
bool enqueueShare(RunState& rs, share s);

// Discards every queued share (counted dropped); returns how many.
uint64_t flushSubmits(RunState& rs);

// Discards queued ordinary shares at or below `h` and block shares below it,
// keeping the others in order; returns how many were discarded.
uint64_t flushHeight(RunState& rs, uint64_t h);

// Records that the pool accepted a block at `h` (0: nothing happens) and
// flushes the queue for it; returns the number discarded.
uint64_t closeHeight(RunState& rs, uint64_t h);

// True when `s`, just taken from the queue, is still worth sending; else
// counts it dropped.
bool prepareSend(RunState& rs, const share& s);

// The pool's verdict on the share last handed to it.
struct PoolVerdict {
  bool accepted = false;
  bool block = false;      // an accepted share that is a block
  std::string_view error;  // why it was rejected (may be empty)
};

// Whether a pool client announces an accepted block with a line of its own
// (stratum does, HTTP getwork does not).
enum class BlockNotice { kLogged, kSilent };

// Counts a verdict, as both pool clients do: an accepted share, and for a
// block the block, its line if `notice` says so and the close of the height
// in flight; or a rejected share, logged with its error text.
void NoteAnswer(RunState& rs, const PoolVerdict& v, BlockNotice notice);

// Offers an answer token without waiting; lost if ackTokens are waiting.
void noteSubmitResult(RunState& rs);

// Throws away waiting answer tokens, so only answers to the next submit count.
void drainAck(RunState& rs);

// How a wait for the pool's answer ended.
enum class SettleEnd { kAnswered, kStale, kStopped, kTimedOut };

// Waits for an answer token (consumed), the closing of `stale` (null: never),
// a stop request or the settle time, whichever comes first.
SettleEnd waitSettle(RunState& rs, const std::shared_ptr<common::Signal>& stale);

}  // namespace kortan
