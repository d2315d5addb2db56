// Numbered chain errors: an error code and a message formatted from the code's
// template. The address parser reports through these.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/status.h"

namespace errors {

// Number of a chain error; it becomes the Status code.
using ErrorCode = long;

// Codes with a template, formatted by Create.
constexpr ErrorCode ErrKeyVersionMismatch = 1003;
constexpr ErrorCode ErrAddressLenInvalid = 1004;
constexpr ErrorCode ErrShardInvalid = 1006;
constexpr ErrorCode ErrAccountInvalid = 1007;

// One template argument: "%v" prints a number in decimal and a text unchanged.
using Arg = std::variant<int64_t, uint64_t, std::string>;

// The error for `code` with its template's "%v" places filled from `args` in
// order. An unknown code gives "system internal error, cannot find the error
// code %v" with the code, and no code.
common::Status CreateWithArgs(ErrorCode code, const std::vector<Arg>& args);

// As CreateWithArgs, taking integers and texts directly.
template <typename... Args>
common::Status Create(ErrorCode code, const Args&... args) {
  [[maybe_unused]] auto toArg = [](const auto& a) -> Arg {
    using T = std::decay_t<decltype(a)>;
    if constexpr (std::signed_integral<T>) {
      return static_cast<int64_t>(a);
    } else if constexpr (std::unsigned_integral<T>) {
      return static_cast<uint64_t>(a);
    } else {
      return std::string(std::string_view(a));
    }
  };
  return CreateWithArgs(code, std::vector<Arg>{toArg(args)...});
}

}  // namespace errors
