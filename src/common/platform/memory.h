// How much memory the machine has: the bound for work the program is asked
// to hold in memory at once (a cross-check's nonces).
#pragma once

#include <cstdint>

namespace platform {

// The machine's physical memory in bytes, or 0 when the system does not say.
uint64_t PhysicalMemoryBytes();

}  // namespace platform
