// The interrupt and termination signals as stop requests: once subscribed,
// they no longer end the process, in any thread, for the rest of its life;
// each arrives as a value on a queue that the supervisor loop waits on.
// Depends on the sync kit. The signal handler's pipe is process-wide by
// nature: a handler can reach nothing else.
#pragma once

#include "common/sync/chan.h"

namespace kortan {

// Subscribes to SIGINT and SIGTERM (on Windows, the console control events
// that stand for them) and returns the queue (capacity 1) they
// arrive on; a signal that finds the queue full is dropped. Later calls
// return the same queue.
common::Chan<int>& SubscribeSignals();

}  // namespace kortan
