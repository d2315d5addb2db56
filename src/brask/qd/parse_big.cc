/*
 * Forwards decimal parsing of big integers to the common decimal parser.
 */
#include "brask/qd/parse_big.h"

namespace qd {

std::optional<common::BigInt> ParseBig(std::string_view text) { return common::ParseDecimal(text); }

}  // namespace qd
