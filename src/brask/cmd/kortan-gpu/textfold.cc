#include "brask/cmd/kortan-gpu/textfold.h"

namespace kortan {

std::pair<char32_t, size_t> DecodeRune(std::string_view s, size_t i) {
  constexpr std::pair<char32_t, size_t> bad{0xFFFD, 1};
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  size_t len;
  char32_t cp, min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return bad;
  }
  if (i + len > s.size()) return bad;
  for (size_t k = 1; k < len; k++) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return bad;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return bad;
  return {cp, len};
}

bool FoldsTo(char32_t c, char want) {
  const auto w = static_cast<char32_t>(want);
  if (c == w) return true;
  const bool letter = (want >= 'a' && want <= 'z') || (want >= 'A' && want <= 'Z');
  if (!letter) return false;
  const char32_t lower = w | 0x20;
  if ((c | 0x20) == lower && c < 0x80) return true;
  // The only characters beyond ASCII whose simple case folding is an ASCII
  // letter.
  return (lower == 's' && c == 0x17F) || (lower == 'k' && c == 0x212A);
}

bool EqualFold(std::string_view text, std::string_view word) {
  size_t i = 0, k = 0;
  for (; i < text.size() && k < word.size(); k++) {
    auto [c, len] = DecodeRune(text, i);
    if (!FoldsTo(c, word[k])) return false;
    i += len;
  }
  return i == text.size() && k == word.size();
}

std::string MaskInvalidUTF8(std::string_view s) {
  std::string out(s);
  for (size_t i = 0; i < s.size();) {
    auto [c, len] = DecodeRune(s, i);
    // U+FFFD written out is three bytes; a length of 1 marks a bad byte.
    if (c == 0xFFFD && len == 1) out[i] = '?';
    i += len;
  }
  return out;
}

}  // namespace kortan
