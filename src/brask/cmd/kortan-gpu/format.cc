#include "brask/cmd/kortan-gpu/format.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kortan {
namespace {

// The shortest round-trip digits of a finite, non-zero |v|, and the decimal
// exponent of the first digit: v = 0.d1d2... * 10^(exp+1).
struct Digits {
  std::string digits;
  int exp;
};

Digits ShortestDigits(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string s(buf, r.ptr);
  std::size_t e = s.find('e');
  Digits d;
  d.exp = std::atoi(s.c_str() + e + 1);
  for (std::size_t i = 0; i < e; i++)
    if (s[i] != '.') d.digits += s[i];
  return d;
}

// d1.d2d3...e±XX with at least `minExpDigits` exponent digits.
std::string ExponentForm(const Digits& d, int minExpDigits) {
  std::string out(1, d.digits[0]);
  if (d.digits.size() > 1) out += "." + d.digits.substr(1);
  out += d.exp < 0 ? "e-" : "e+";
  std::string ex = std::to_string(std::abs(d.exp));
  if (static_cast<int>(ex.size()) < minExpDigits) ex.insert(0, minExpDigits - ex.size(), '0');
  return out + ex;
}

std::string PlainForm(const Digits& d) {
  const int n = static_cast<int>(d.digits.size());
  if (d.exp < 0) return "0." + std::string(-d.exp - 1, '0') + d.digits;
  if (d.exp + 1 >= n) return d.digits + std::string(d.exp + 1 - n, '0');
  return d.digits.substr(0, d.exp + 1) + "." + d.digits.substr(d.exp + 1);
}

std::string SignPrefix(double v) { return std::signbit(v) ? "-" : ""; }

}  // namespace

std::string FormatBits(double v) {
  char buf[17];
  auto r = std::to_chars(buf, buf + sizeof buf, std::bit_cast<std::uint64_t>(v), 16);
  return std::string(buf, r.ptr);
}

std::string FormatG(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  if (v == 0) return SignPrefix(v) + "0";
  Digits d = ShortestDigits(v);
  if (d.exp < -4 || d.exp >= 6) return SignPrefix(v) + ExponentForm(d, 2);
  return SignPrefix(v) + PlainForm(d);
}

std::optional<std::string> FormatRate(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  if (v == 0) return SignPrefix(v) + "0";
  double a = std::fabs(v);
  Digits d = ShortestDigits(v);
  if (a < 1e-6 || a >= 1e21) return SignPrefix(v) + ExponentForm(d, 1);
  return SignPrefix(v) + PlainForm(d);
}

std::string FormatFixed0(double v) {
  char buf[400];  // the largest double has 309 digits
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

std::string FormatDuration(std::int64_t seconds) {
  // Work on the magnitude as unsigned so the most negative value is safe.
  std::uint64_t s =
      seconds < 0 ? 0 - static_cast<std::uint64_t>(seconds) : static_cast<std::uint64_t>(seconds);
  std::uint64_t h = s / 3600, m = s / 60 % 60;
  std::string out = seconds < 0 ? "-" : "";
  if (h > 0) out += std::to_string(h) + "h";
  if (h > 0 || m > 0) out += std::to_string(m) + "m";
  return out + std::to_string(s % 60) + "s";
}

std::int64_t RoundSeconds(std::chrono::nanoseconds d) {
  // std::chrono::round takes halves to even; the uptime rounds them away.
  const std::int64_t ns = d.count(), perSec = 1'000'000'000;
  std::int64_t q = ns / perSec, r = ns % perSec;
  if (r >= perSec / 2) q++;
  if (r <= -perSec / 2) q--;
  return q;
}

}  // namespace kortan
