// Argument checks and name copying common to every backend's exported
// functions, so each backend reports the same misuse with the same text.
#pragma once

#include <cstdint>
#include <string>

namespace trovdet {

// Records a failure and returns -1 when the batch arguments cannot describe
// `count` matrices (negative count, missing buffer, era flag not 0 or 1);
// otherwise returns 0.
int64_t CheckBatch(uintptr_t hashes, int64_t count, int64_t ulvar, uintptr_t diags,
                   uintptr_t signs);

// Records a failure and returns -1 when trov_search_batch's arguments are
// unusable: no job, a job whose blocks, digits or era flag are out of range
// or whose digits overrun its tail, a count below 0 or above 2^31 - 1, a
// negative capacity, no candidate buffer with room asked for, or a nonce
// range that wraps or holds a nonce of another digit count. Otherwise 0.
int64_t CheckSearch(uintptr_t job, int64_t start, int64_t count, uintptr_t cands, int64_t capacity);

// Copies `name` into the `len` bytes at `buf`, cut to fit and ended by a zero
// byte. Records a failure and returns -1 when there is no room.
int64_t CopyName(const std::string& name, uintptr_t buf, int64_t len);

}  // namespace trovdet
