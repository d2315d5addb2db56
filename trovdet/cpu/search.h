// The CPU backend's search (trov_search_batch): each worker hashes a group
// of nonces eight at a time with the project's Keccak, builds and
// factorises their matrices with the fast kernel, and keeps the candidates
// the device filter passes.
#pragma once

#include <cstdint>

#include "pool.h"
#include "trovdet.h"

namespace trovdet {

// trov_search_batch's work on `pool`, its arguments already checked:
// returns the number of candidates found (those beyond `capacity` are not
// written).
int64_t search(Pool& pool, const trov_search_job& job, uint64_t start, int64_t count,
               trov_candidate* cands, int64_t capacity);

}  // namespace trovdet
