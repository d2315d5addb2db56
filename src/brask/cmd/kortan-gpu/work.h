// The current work: the one job the miner works on, published as an immutable
// record that readers take without locks, replaced on every job change, and
// the per-session view of the pool's share target that tells whether the
// pool has adjusted its difficulty yet.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "brask/cmd/kortan-gpu/job.h"
#include "brask/qd/header.h"
#include "common/bigint.h"
#include "common/sync/atomic_shared.h"
#include "common/sync/signal.h"

namespace kortan {

// One job as the miner works on it. Immutable once published, except that
// its stale signal closes when the work is superseded or cleared.
struct work {
  uint64_t gen = 0;                       // generation, from genSeq
  std::shared_ptr<const Job> job;         // the job as received
  std::shared_ptr<const qd::Header> hdr;  // parsed header, Witness empty; copy before use
  common::BigInt shareTarget;             // from job->ShareTarget
  common::BigInt blockTarget;             // from job->BlockTarget
  std::shared_ptr<common::Signal> stale;  // closed once this work is superseded
  mutable std::once_flag staleOnce;       // the close happens once

  // Closes `stale`; later calls do nothing.
  void supersede() const;
};

// The current work; empty before the first job and after clearWork. Readers
// take a snapshot with one load and may keep it after it is replaced.
extern common::AtomicShared<const work> cur;
// The last generation number handed out; the first work is 1.
extern std::atomic<uint64_t> genSeq;
// 1 once the pool sent, in this session, a share target other than its first.
extern std::atomic<uint32_t> vardiffReady;
// The generation whose one probe share has been queued while vardiffReady is
// 0; 0 for none.
extern std::atomic<uint64_t> probeGen;

// Makes `j` the current work unless it repeats the current job (same JobID,
// Height and ShareTarget text) or is malformed (logged). A new work
// supersedes the old one and empties the share queue.
void setJob(Job j);

// Empties the current work, retires the old one, empties the share queue and
// resets the session targets (end of a pool session).
void clearWork();

// Records the share target text of a new job for the session.
void observeTarget(const std::string& target);

// Forgets the session's share target and clears vardiffReady and probeGen.
void resetSessionTargets();

// Test only: no current work and fresh session targets (generation numbers
// keep counting, as they do across sessions).
void resetWorkForTest();

}  // namespace kortan
