// The most nonces a cross-check (-check) can be asked for, from the
// machine's memory: the command line refuses more before anything runs, and
// the cross-check holds that many at once. Depends on the device binding's
// matrix sizes, the chain's hash type and the platform's memory query.
#pragma once

#include <cstdint>

namespace kortan {

// The most nonces per era a cross-check can be asked for: all of an era's
// hashes, pivots, signs and determinants are held at once, and more than
// the machine's memory holds cannot be allocated.
std::int64_t MaxCheckNonces();

}  // namespace kortan
