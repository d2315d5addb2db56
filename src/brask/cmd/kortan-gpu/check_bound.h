// The most nonces a cross-check (-check) can be asked for, from the
// machine's memory: the command line refuses more before anything runs. The
// check itself goes in pieces, so any count below the bound is served. Depends on the device
// binding's matrix sizes, the chain's hash type and the platform's memory query.
#pragma once

#include <cstdint>

namespace kortan {

// The most nonces per era a cross-check can be asked for: as many as the
// machine's memory could hold at once, a count no check finishes anyway.
std::int64_t MaxCheckNonces();

}  // namespace kortan
