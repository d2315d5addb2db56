#include "common/bigint.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace common {

std::optional<BigInt> ParseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  BigInt v = 0;
  // Nineteen digits at a time fit a 64-bit word: one multiply-add of the big
  // number per chunk instead of per digit.
  while (!text.empty()) {
    const size_t n = std::min<size_t>(text.size(), 19);
    uint64_t chunk = 0, scale = 1;
    for (size_t i = 0; i < n; i++) {
      const char c = text[i];
      if (c < '0' || c > '9') return std::nullopt;
      chunk = chunk * 10 + static_cast<uint64_t>(c - '0');
      scale *= 10;
    }
    v = v * scale + chunk;
    text.remove_prefix(n);
  }
  if (negative) v = -v;
  return v;
}

BigInt FromDouble(double d) {
  const double t = std::trunc(d);
  if (std::fabs(t) < 0x1p63) return BigInt(static_cast<int64_t>(t));
  // |t| >= 2^63: t = m * 2^(e - 53) with the 53-bit integer m, e >= 64.
  int e = 0;
  const double frac = std::frexp(std::fabs(t), &e);
  BigInt v(static_cast<int64_t>(std::ldexp(frac, 53)));
  v <<= (e - 53);
  return t < 0 ? BigInt(-v) : v;
}

int CompareExact(const BigInt& a, double d) {
  if (std::isinf(d)) return d > 0 ? -1 : 1;
  // For an integer a: a <= d exactly when a <= floor(d), and a equals d only
  // when d is that integer.
  const double f = std::floor(d);
  int c;
  if (std::fabs(f) < 0x1p63 && a >= std::numeric_limits<int64_t>::min() &&
      a <= std::numeric_limits<int64_t>::max()) {
    const auto x = a.convert_to<int64_t>();
    const auto y = static_cast<int64_t>(f);
    c = x < y ? -1 : x > y ? 1 : 0;
  } else {
    c = a.compare(FromDouble(f));
    c = c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (c == 0 && f != d) return -1;
  return c;
}

size_t BitLength(const BigInt& a) {
  if (a == 0) return 0;
  return boost::multiprecision::msb(boost::multiprecision::abs(a)) + 1;
}

double TruncatedDouble(const BigInt& a) {
  const size_t bits = BitLength(a);
  if (bits > 1024) return a < 0 ? -HUGE_VAL : HUGE_VAL;
  // The top 53 bits as an exact double, the rest cut off.
  const size_t shift = bits > 53 ? bits - 53 : 0;
  const BigInt top = boost::multiprecision::abs(a) >> shift;
  const double m =
      std::ldexp(static_cast<double>(top.convert_to<uint64_t>()), static_cast<int>(shift));
  return a < 0 ? -m : m;
}

}  // namespace common
