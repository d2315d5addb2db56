// RLP serialisation of a block header: one list of the 14 fields in order.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "brask/qd/header.h"
#include "common/status.h"

namespace qd {

// Serialises `h` into `buf` (its old content is overwritten) and returns the
// serialisation, which lies inside `buf`. Fails only for a negative
// Difficulty or CreateTimestamp. Reusing one buffer avoids allocation.
common::Result<std::span<const uint8_t>> EncodeRLPInto(const Header& h, std::vector<uint8_t>& buf);

// The serialisation of `h` as a new byte string; fails as EncodeRLPInto.
common::Result<std::vector<uint8_t>> EncodeRLP(const Header& h);

}  // namespace qd
