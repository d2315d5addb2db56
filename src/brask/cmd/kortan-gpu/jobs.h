// Job changes on the run state's current work slot: a new job becomes the
// current work (superseding the old one and emptying the share queue), a
// session's end clears it, and the session's share target tells whether the
// pool has adjusted its difficulty yet. Depends on the run state and the
// share queue's rules.
#pragma once

#include <string>

#include "brask/cmd/kortan-gpu/job.h"
#include "brask/cmd/kortan-gpu/runstate.h"

namespace kortan {

// Makes `j` the current work unless it repeats the current job (same JobID,
// Height and ShareTarget text) or is malformed (logged). A new work
// supersedes the old one and empties the share queue.
void setJob(RunState& rs, Job j);

// Empties the current work, retires the old one, empties the share queue and
// resets the session targets (end of a pool session).
void clearWork(RunState& rs);

// Records the share target text of a new job for the session.
void observeTarget(RunState& rs, const std::string& target);

// Forgets the session's share target and clears vardiffReady and probeGen.
void resetSessionTargets(RunState& rs);

}  // namespace kortan
