// HexToBytes, HexToHash and HexToAddress on any text, against the rules
// written out plainly: which error a text earns, and that a decoded value
// writes back as the same digits.
#include <string>

#include "common/address.h"
#include "common/hash.h"
#include "common/hexutil/hexutil.h"
#include "fuzz/check.h"

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The error HexToBytes owes `in`, ok for none.
common::Status expectedHexError(std::string_view in) {
  if (in.empty()) return hexutil::ErrEmptyString;
  if (in.size() < 2 || in[0] != '0' || (in[1] != 'x' && in[1] != 'X')) {
    return hexutil::ErrMissingPrefix;
  }
  std::string_view digits = in.substr(2);
  if (digits.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
    return hexutil::ErrSyntax;
  }
  if (digits.size() % 2 != 0) return hexutil::ErrInvalidOddLength;
  return {};
}

void checkBytes(std::string_view in) {
  hexutil::Decoded d = hexutil::HexToBytes(in);
  common::Status want = expectedHexError(in);
  fuzz::check(d.status == want, "HexToBytes gives another error than the rules");
  if (!want.ok()) return;
  fuzz::check(hexutil::Encode(d.bytes) == lower(in.substr(2)), "HexToBytes decodes other bytes");
}

void checkHash(std::string_view in) {
  common::Result<common::Hash> h = common::HexToHash(in);
  common::Status want = in == "0x" || in == "0X" ? hexutil::ErrOnly0xPrefix : expectedHexError(in);
  fuzz::check(h.status() == want, "HexToHash gives another error than the rules");
  if (!want.ok()) return;
  // The last 64 digits, right-aligned after zero digits.
  std::string digits = lower(in.substr(2));
  if (digits.size() > 64) digits = digits.substr(digits.size() - 64);
  fuzz::check(h->Hex() == "0x" + std::string(64 - digits.size(), '0') + digits,
              "HexToHash keeps other bytes than the last 32");
}

void checkAddress(std::string_view in) {
  common::Result<common::Address> a = common::HexToAddress(in);
  if (!a.ok()) {
    fuzz::check(!a.status().message().empty(), "HexToAddress fails without a message");
    return;
  }
  fuzz::check(in.size() == 42, "HexToAddress accepts a text that is not 42 characters");
  fuzz::check(common::Validate(*a).ok(), "HexToAddress gives an address that does not validate");
  fuzz::check(lower(a->MarshalText()) == "0x" + lower(in.substr(2)),
              "HexToAddress decodes other bytes than the text's");
  common::Result<common::Address> back = common::HexToAddress(a->Hex());
  fuzz::check(back.ok() && *back == *a, "an address's Hex does not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = fuzz::text(data, size);
  checkBytes(in);
  checkHash(in);
  checkAddress(in);
  return 0;
}
