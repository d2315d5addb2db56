// Text forms of numbers and durations in the program's output lines: the
// determinant mismatch message, the report line, the status record and the
// benchmark line.
// Depends on the standard library only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kortan {

// The 64-bit pattern of `v` in lower-case hex without leading zeros (%x).
std::string FormatBits(double v);

// `v` with the fewest significant digits that read back to the same double
// (%g): exponent form with a sign and at least two exponent digits (2.5e+16)
// when the decimal exponent is below -4 or at least 6, plain otherwise.
// NaN, +Inf and -Inf are written so.
std::string FormatG(double v);

// The hashrate number of the status record: shortest round-trip digits,
// plain decimal for magnitudes from 1e-6 to below 1e21 (0 as "0", whole
// numbers without a decimal point), exponent form (1e+21, 1e-7) otherwise.
// Nothing for NaN or an infinity, which JSON cannot carry.
std::optional<std::string> FormatRate(double v);

// `v` rounded to a whole number as printf's "%.0f" does.
std::string FormatFixed0(double v);

// Whole seconds as hours, minutes and seconds with their unit letters,
// leading zero units left out: 0s, 15s, 4m0s, 1h0m15s, 27h3m9s.
std::string FormatDuration(std::int64_t seconds);

// `d` rounded to the nearest whole second, halves away from zero.
std::int64_t RoundSeconds(std::chrono::nanoseconds d);

}  // namespace kortan
