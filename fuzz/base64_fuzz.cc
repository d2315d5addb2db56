// The header's base64 reader, reached through ParseHeader's Witness field and
// compared with a plain reference decoder: CR and LF dropped, then groups of
// four with "=" padding only at the end; unused bits of the last group are
// ignored.
#include <optional>
#include <string>

#include "brask/qd/header_json.h"
#include "fuzz/check.h"

namespace {

int sextet(char c) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t at = alphabet.find(c);
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

std::optional<std::string> reference(std::string_view in) {
  std::string s;
  for (char c : in) {
    if (c != '\r' && c != '\n') s += c;
  }
  if (s.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (size_t g = 0; g < s.size(); g += 4) {
    bool last = g + 4 == s.size();
    size_t pad = 0;
    if (last && s[g + 3] == '=') pad = s[g + 2] == '=' ? 2 : 1;
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) {
      int x = i < 4 - pad ? sextet(s[g + i]) : 0;
      if (x < 0) return std::nullopt;
      v = v << 6 | uint32_t(x);
    }
    out += static_cast<char>(v >> 16);
    if (pad < 2) out += static_cast<char>(v >> 8);
    if (pad < 1) out += static_cast<char>(v);
  }
  return out;
}

// `in` as a JSON string literal whose value is `in` (bytes from 0x80 on
// become the code points U+0080..U+00FF, which are no base64 either).
std::string jsonString(std::string_view in) {
  std::string out = "\"";
  for (unsigned char c : in) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    }
  }
  return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = fuzz::text(data, size);
  common::Result<qd::Header> h = qd::ParseHeader("{\"Witness\":" + jsonString(in) + "}");
  std::optional<std::string> want = reference(in);
  fuzz::check(h.ok() == want.has_value(), "accepts what the reference refuses, or the reverse");
  if (!want) return 0;
  fuzz::check(h->Witness == want, "decodes other bytes than the reference");
  common::Result<qd::Header> back = qd::ParseHeader(qd::HeaderJSON(*h));
  fuzz::check(back.ok() && back->Witness == h->Witness,
              "the encoded witness reads back differently");
  return 0;
}
