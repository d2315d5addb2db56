// ParseBig against the plain rule: an optional sign, then one or more
// digits; the value is the digits without leading zeros, negative after "-".
#include <string>

#include "brask/qd/parse_big.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = fuzz::text(data, size);
  std::optional<common::BigInt> got = qd::ParseBig(in);

  std::string_view digits = in;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  bool valid = !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
  fuzz::check(got.has_value() == valid,
              "accepts a text that is no decimal integer, or the reverse");
  if (!valid) return 0;

  size_t nonzero = digits.find_first_not_of('0');
  std::string want = nonzero == std::string::npos ? "0" : std::string(digits.substr(nonzero));
  if (negative && want != "0") want = "-" + want;
  fuzz::check(got->str() == want, "reads another value than the digits");
  return 0;
}
