// Reading big-integer targets and difficulties from decimal text.
#pragma once

#include <optional>
#include <string_view>

#include "common/bigint.h"

namespace qd {

// The value of `text` when it is exactly an optional "+" or "-" followed by one
// or more digits 0-9 (leading zeros allowed); nothing otherwise.
std::optional<common::BigInt> ParseBig(std::string_view text);

}  // namespace qd
