// UTF-8 text as the pool and the operator send it: decoding one code point,
// and the case folding by which both the wire's JSON keys and the stop
// command are matched, so the two can never disagree.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace kortan {

// One code point of UTF-8 text at `s[i]` and its length; an invalid or
// truncated sequence is U+FFFD of length 1.
std::pair<char32_t, size_t> DecodeRune(std::string_view s, size_t i);

// Whether `c` equals the ASCII character `want` under Unicode simple case
// folding: for a letter its two ASCII cases, and also the long s (U+017F)
// for "s" and the Kelvin sign (U+212A) for "k"; any other character only
// itself.
bool FoldsTo(char32_t c, char want);

// True when the UTF-8 text `text` equals the ASCII word `word` under Unicode
// simple case folding (FoldsTo, code point by code point).
bool EqualFold(std::string_view text, std::string_view word);

// `s` with every byte that is not part of a valid UTF-8 sequence replaced
// by "?": the same length, so places in one are places in the other.
std::string MaskInvalidUTF8(std::string_view s);

}  // namespace kortan
