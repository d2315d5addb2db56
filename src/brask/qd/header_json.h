// The block header's JSON form, as the pool sends it inside a job: reading it
// (ParseHeader) and writing it (HeaderJSON).
#pragma once

#include <string>
#include <string_view>

#include "brask/qd/header.h"
#include "common/status.h"

namespace qd {

// Reads a header from one JSON object whose keys are the field names (exact
// match first, then ignoring case; unknown keys skipped, the later of two keys
// for one field wins). Hashes and Creator are hex text, Difficulty and
// CreateTimestamp integer numbers of any size (not negative), Height and
// Consensus numbers 0..2^64-1, the byte strings base64. A JSON null keeps the
// zero value (fields with a value) or leaves the field absent (big integers,
// byte strings); a null document is the zero header. Errors of the field text
// parsers are returned unchanged. The result always has both big integers.
common::Result<Header> ParseHeader(std::string_view json);

// The header as one compact JSON object, keys in field order; big integers as
// bare decimal numbers and byte strings as base64, null when absent. Reads
// back through ParseHeader into an equal header when Creator is valid.
std::string HeaderJSON(const Header& h);

}  // namespace qd
