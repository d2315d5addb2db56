#include "brask/qd/parse_big.h"

#include <string>

namespace qd {

std::optional<mpz_class> ParseBig(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Checked above: GMP itself would also take white space and no "+".
  mpz_class v(std::string(text), 10);
  if (negative) v = -v;
  return v;
}

}  // namespace qd
