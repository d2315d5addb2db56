// The exact source text of a JSON object's members. Values that must travel
// unchanged (a block header whose integers exceed 64 bits, a message's job)
// are cut out of the text they came in rather than parsed and written again.
// Depends on nlohmann/json only.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace kortan {

// One member of a JSON object.
struct RawMember {
  std::string key;               // the key, unescaped
  std::string_view value;        // the value's exact text, inside the parsed text
  nlohmann::json::value_t kind;  // the value's JSON type
};

// The members of the JSON object in `text`, in their order (repeated keys
// included). A JSON null counts as an object without members; malformed JSON
// or any other value is an error. Bytes that are not UTF-8 are no error
// here: in a key they read as "?", and a value keeps its original text.
common::Result<std::vector<RawMember>> RawMembers(std::string_view text);

// Readers of one member's value into a field. A JSON null leaves the field
// as it is; a value of another JSON type is an error naming the key.
common::Status MemberText(const RawMember& m, std::string* out);    // a string
common::Status MemberBool(const RawMember& m, bool* out);           // true or false
common::Status MemberObject(const RawMember& m, std::string* out);  // an object's exact text
// A whole number from 0 to 2^64-1, written without sign, fraction or exponent.
common::Status MemberUint64(const RawMember& m, uint64_t* out);

// The error for a member whose value is not of the JSON type `want` names
// ("a string", "an integer", ...).
common::Status MemberTypeError(const RawMember& m, const char* want);

// `s` as a JSON string literal; invalid UTF-8 becomes U+FFFD.
std::string QuoteJSON(std::string_view s);

}  // namespace kortan
