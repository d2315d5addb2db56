// Unbounded signed integers for difficulties and targets (Boost.Multiprecision,
// header-only, so the same code builds for Linux and Windows), with the few
// conversions the proof of work needs that must be exact or round in a known
// direction.
#pragma once

#include <boost/multiprecision/cpp_int.hpp>
#include <cstddef>
#include <optional>
#include <string_view>

namespace common {

using BigInt = boost::multiprecision::cpp_int;

// The value of `text` when it is one or more decimal digits 0-9 with an
// optional "+" or "-" in front (leading zeros allowed); nothing otherwise.
std::optional<BigInt> ParseDecimal(std::string_view text);

// -1, 0 or +1 as `a` is below, equal to or above `d`, compared exactly (no
// rounding of either side). `d` must not be a NaN; infinities compare beyond
// every integer.
int CompareExact(const BigInt& a, double d);

// The integer part of the finite `d` (rounded toward zero), exactly.
BigInt FromDouble(double d);

// `a` as a double rounded toward zero (so never larger in magnitude than a);
// infinity beyond the double range.
double TruncatedDouble(const BigInt& a);

// The number of bits of |a| (0 for 0).
size_t BitLength(const BigInt& a);

}  // namespace common
