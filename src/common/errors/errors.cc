/*
 * Formats numbered chain errors. CreateWithArgs looks the code up in a fixed template table and
 * fills its "%v" places from the arguments through format, returning a Status that carries the
 * code. An unknown code instead gets a fixed internal-error text with the code in it.
 */
#include "common/errors/errors.h"

#include <map>

namespace errors {
namespace {

// A function-local static, built on first call rather than during static initialisation.
const std::map<ErrorCode, std::string_view>& templates() {
  static const std::map<ErrorCode, std::string_view> table = {
      {ErrKeyVersionMismatch, "Version not supported: %v"},
      {ErrAddressLenInvalid, "Invalid address length %v, expected length is %v"},
      {ErrShardInvalid, "Shard number invalid: %v"},
      {ErrAccountInvalid, "Invalid account string: %v"},
  };
  return table;
}

std::string ArgText(const Arg& a) {
  if (const auto* s = std::get_if<std::string>(&a)) return *s;
  if (const auto* i = std::get_if<int64_t>(&a)) return std::to_string(*i);
  // Neither a string nor an int64_t, so the value is the uint64_t alternative.
  return std::to_string(std::get<uint64_t>(a));
}

// Replaces each "%v" with the next argument; a place without an argument
// reads "%!v(MISSING)" so a short argument list is visible in the text.
std::string format(std::string_view tmpl, const std::vector<Arg>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '%' && i + 1 < tmpl.size() && tmpl[i + 1] == 'v') {
      out += next < args.size() ? ArgText(args[next++]) : "%!v(MISSING)";
      ++i;
    } else {
      out += tmpl[i];
    }
  }
  return out;
}

}  // namespace

common::Status CreateWithArgs(ErrorCode code, const std::vector<Arg>& args) {
  auto it = templates().find(code);
  if (it == templates().end()) {
    // Created without an error code, so the resulting Status carries code 0.
    return common::Status::Error(
        format("system internal error, cannot find the error code %v", {Arg(int64_t{code})}));
  }
  return common::Status::Error(format(it->second, args), code);
}

}  // namespace errors
