// The work record: one job as the miner works on it, published in the run
// state's `cur` slot as an immutable value that readers take without locks.
// Depends on the job record, the block header, big integers and the sync kit.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "brask/cmd/kortan-gpu/job.h"
#include "brask/qd/header.h"
#include "common/bigint.h"
#include "common/sync/signal.h"

namespace kortan {

// Immutable once published, except that its stale signal closes when the
// work is superseded or cleared.
struct work {
  uint64_t gen = 0;                       // generation, from genSeq
  std::shared_ptr<const Job> job;         // the job as received
  std::shared_ptr<const qd::Header> hdr;  // parsed header, Witness empty; copy before use
  common::BigInt shareTarget;             // from job->ShareTarget
  common::BigInt blockTarget;             // from job->BlockTarget
  std::shared_ptr<common::Signal> stale;  // closed once this work is superseded
  mutable std::once_flag staleOnce;       // the close happens once

  // Closes `stale`; later calls do nothing.
  void supersede() const {
    std::call_once(staleOnce, [this] { stale->Close(); });
  }
};

}  // namespace kortan
