/*
 * Reads the header's JSON through nlohmann's SAX interface: HeaderReader receives parser events,
 * matches each top-level key to a Field (exact match, then case-folded), and stores the value
 * through per-kind accessors. It keeps the first field error and any parser syntax error, and
 * ParseHeader prefers the syntax error, then fills absent big integers with 0. HeaderJSON writes
 * the fields back in enum order, and a local base64 encoder and decoder handle the byte strings.
 */
#include "brask/qd/header_json.h"

#include <nlohmann/json.hpp>

#include "brask/qd/parse_big.h"

namespace qd {
namespace {

// Each enumerator is the index into kFieldNames and into HeaderJSON's values array, so the three
// orders must stay aligned, with kFieldCount after the last field.
enum Field {
  kPreviousBlockHash,
  kCreator,
  kStateHash,
  kTxHash,
  kReceiptHash,
  kTxDebtHash,
  kDebtHash,
  kDifficulty,
  kHeight,
  kCreateTimestamp,
  kWitness,
  kSecondWitness,
  kConsensus,
  kExtraData,
  kFieldCount,
  kNoField = -1,
};

constexpr std::string_view kFieldNames[kFieldCount] = {
    "PreviousBlockHash", "Creator",       "StateHash",  "TxHash",    "ReceiptHash",
    "TxDebtHash",        "DebtHash",      "Difficulty", "Height",    "CreateTimestamp",
    "Witness",           "SecondWitness", "Consensus",  "ExtraData",
};

// The order of these kinds indexes kWant in typeError.
enum class Kind { kHash, kAddress, kBig, kUint, kBytes };

Kind KindOf(Field f) {
  switch (f) {
    case kCreator:
      return Kind::kAddress;
    case kDifficulty:
    case kCreateTimestamp:
      return Kind::kBig;
    case kHeight:
    case kConsensus:
      return Kind::kUint;
    case kWitness:
    case kSecondWitness:
    case kExtraData:
      return Kind::kBytes;
    // Only real fields reach this switch, so the default covers exactly the six hash fields.
    default:
      return Kind::kHash;
  }
}

common::Hash& HashField(Header& h, Field f) {
  switch (f) {
    case kPreviousBlockHash:
      return h.PreviousBlockHash;
    case kStateHash:
      return h.StateHash;
    case kTxHash:
      return h.TxHash;
    case kReceiptHash:
      return h.ReceiptHash;
    case kTxDebtHash:
      return h.TxDebtHash;
    // The callers pass only hash-kind fields, so the default is kDebtHash.
    default:
      return h.DebtHash;
  }
}

std::shared_ptr<const common::BigInt>& BigField(Header& h, Field f) {
  // It is called only for kBig fields.
  return f == kDifficulty ? h.Difficulty : h.CreateTimestamp;
}

uint64_t& UintField(Header& h, Field f) { return f == kHeight ? h.Height : h.Consensus; }

std::optional<std::string>& BytesField(Header& h, Field f) {
  switch (f) {
    case kWitness:
      return h.Witness;
    case kSecondWitness:
      return h.SecondWitness;
    default:
      return h.ExtraData;
  }
}

// Lower-cases ASCII letters and maps the two non-ASCII letters whose case
// folding reaches a field name's letters: U+017F (long s) and U+212A (Kelvin).
std::string FoldKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    // Each matched multibyte sequence becomes one letter, and i skips its remaining bytes.
    if (key.substr(i, 2) == "\xC5\xBF") {
      out += 's';
      i += 1;
    } else if (key.substr(i, 3) == "\xE2\x84\xAA") {
      out += 'k';
      i += 2;
    } else {
      // Only ASCII capitals are folded; any other byte passes through unchanged.
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return out;
}

Field FieldOf(const std::string& key) {
  // For example, "height" fails the exact pass and then matches kHeight after folding.
  for (int i = 0; i < kFieldCount; ++i) {
    if (key == kFieldNames[i]) return static_cast<Field>(i);
  }
  std::string folded = FoldKey(key);
  for (int i = 0; i < kFieldCount; ++i) {
    if (folded == FoldKey(kFieldNames[i])) return static_cast<Field>(i);
  }
  return kNoField;
}

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64Encode(std::string_view in) {
  std::string out;
  // Every 3 input bytes, rounded up, become 4 characters; for example, 4 bytes reserve 8.
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = uint8_t(in[i]) << 16 | uint8_t(in[i + 1]) << 8 | uint8_t(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kBase64Alphabet[(v >> s) & 63];
  }
  if (size_t rest = in.size() - i; rest > 0) {
    // The last 1 or 2 bytes go into the high bits. One byte yields 2 characters plus "==", and two
    // bytes yield 3 characters plus "=".
    uint32_t v = uint8_t(in[i]) << 16 | (rest == 2 ? uint8_t(in[i + 1]) << 8 : 0);
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

common::Status CorruptBase64(size_t at) {
  return common::Status::Error("illegal base64 data at input byte " + std::to_string(at));
}

// Standard base64 with required "=" padding; CR and LF anywhere are skipped
// and unused bits of the last group are ignored. Nothing may follow padding.
common::Result<std::string> Base64Decode(std::string_view in) {
  std::string out;
  size_t i = 0;
  auto skipNewlines = [&] {
    while (i < in.size() && (in[i] == '\r' || in[i] == '\n')) ++i;
  };
  while (true) {
    uint32_t group = 0;
    int n = 0;  // sextets of this group
    while (n < 4) {
      skipNewlines();
      if (i == in.size()) {
        // Input that ends on a group boundary returns what was decoded so far, so empty input
        // decodes to an empty string.
        if (n == 0) return out;
        return CorruptBase64(i - n);
      }
      char c = in[i++];
      if (int v = Base64Value(c); v >= 0) {
        group = group << 6 | uint32_t(v);
        ++n;
        continue;
      }
      // An "=" after fewer than two sextets, or any character outside the alphabet, is reported at
      // its own offset.
      if (c != '=' || n < 2) return CorruptBase64(i - 1);
      if (n == 2) {  // "xx==": the second "=" must follow
        skipNewlines();
        if (i == in.size()) return CorruptBase64(i);
        if (in[i] != '=') return CorruptBase64(i - 1);
        ++i;
      }
      skipNewlines();
      // Anything other than CR or LF after the padding is an error.
      if (i < in.size()) return CorruptBase64(i);
      break;
    }
    // The partial group is left-aligned into 24 bits: 2 sextets carry 12 bits for 1 byte, and 3
    // sextets carry 18 bits for 2 bytes.
    group <<= 6 * (4 - n);
    out += static_cast<char>(group >> 16);
    if (n >= 3) out += static_cast<char>(group >> 8);
    if (n == 4) out += static_cast<char>(group);
    // A short group only comes after padding, which was checked to end the input.
    if (n < 4) return out;
  }
}

// Fills a header from SAX events. After the first error it only follows the
// nesting, so a later syntax error can still be reported instead.
class HeaderReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  // ParseHeader reads these three members after parsing; fieldError holds only the first field
  // problem.
  Header header;
  common::Status fieldError;
  common::Status syntaxError;

  bool null() override {
    if (depth_ == 0) return true;  // a null document: the zero header
    // A null inside nested values or under unknown keys is ignored.
    if (!InField()) return true;
    switch (KindOf(field_)) {
      case Kind::kBig:
        BigField(header, field_).reset();
        break;
      case Kind::kBytes:
        BytesField(header, field_).reset();
        break;
      default:
        break;  // hashes, Creator, Height and Consensus keep their value
    }
    return true;
  }

  bool boolean(bool) override { return typeError("boolean"); }

  bool number_integer(number_integer_t v) override {
    if (!InField()) return TopLevel("number");
    // For a big field the value goes to SetBig, which refuses it as negative; "-0" arrives as 0
    // and is stored.
    if (KindOf(field_) == Kind::kBig) return SetBig(common::BigInt(std::to_string(v)));
    // Only negative numbers arrive here, "-0" included.
    return typeError("number " + std::to_string(v));
  }

  bool number_unsigned(number_unsigned_t v) override {
    if (!InField()) return TopLevel("number");
    switch (KindOf(field_)) {
      case Kind::kBig:
        return SetBig(common::BigInt(std::to_string(v)));
      case Kind::kUint:
        // The full range 0..2^64-1 is accepted here.
        UintField(header, field_) = v;
        return true;
      default:
        return typeError("number " + std::to_string(v));
    }
  }

  // Fractions, exponents and integers beyond 64 bits; `text` is the number as
  // written.
  bool number_float(number_float_t, const string_t& text) override {
    if (!InField()) return TopLevel("number");
    if (KindOf(field_) == Kind::kBig) {
      // When ParseBig gives no value, the number is reported as a type error with its text as
      // written.
      if (std::optional<common::BigInt> v = ParseBig(text)) return SetBig(*v);
    }
    return typeError("number " + text);
  }

  bool string(string_t& s) override {
    if (!InField()) return TopLevel("string");
    common::Status st;
    switch (KindOf(field_)) {
      case Kind::kHash:
        st = HashField(header, field_).UnmarshalText(s);
        break;
      case Kind::kAddress:
        st = header.Creator.UnmarshalText(s);
        break;
      case Kind::kBytes: {
        common::Result<std::string> b = Base64Decode(s);
        if (b.ok()) {
          BytesField(header, field_) = std::move(*b);
        } else {
          st = b.status();
        }
        break;
      }
      default:
        return typeError("string");
    }
    // Returning true keeps the parser going, so a later syntax error can still win over this field
    // error.
    if (!st.ok()) fail(st);
    return true;
  }

  bool binary(binary_t&) override { return typeError("binary"); }

  bool start_object(std::size_t) override {
    // depth_ still grows, so keys inside this object are not taken as header fields.
    if (depth_ > 0 && InField()) typeError("object");
    ++depth_;
    return true;
  }

  bool key(string_t& k) override {
    // Only keys directly in the header object set field_; an unknown key sets kNoField so its
    // value is skipped, and a repeated key simply overwrites the earlier value.
    if (depth_ == 1) field_ = FieldOf(k);
    return true;
  }

  bool end_object() override {
    --depth_;
    return true;
  }

  bool start_array(std::size_t) override {
    // A top-level array is refused, but its contents are still walked.
    if (depth_ == 0) {
      TopLevel("array");
    } else if (InField()) {
      typeError("array");
    }
    ++depth_;
    return true;
  }

  bool end_array() override {
    --depth_;
    return true;
  }

  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    syntaxError = common::Status::Error(std::string("header JSON: ") + ex.what());
    // Returning false stops the parse at the syntax error.
    return false;
  }

 private:
  // A value at the top level of the object under a key that names a field.
  bool InField() const { return depth_ == 1 && field_ != kNoField && fieldError.ok(); }

  void fail(common::Status s) {
    // Only the first error is kept.
    if (fieldError.ok()) fieldError = std::move(s);
  }

  bool TopLevel(const std::string& got) {
    // This fails only when the document itself is not an object; stray values nested elsewhere are
    // accepted silently.
    if (depth_ == 0) fail(common::Status::Error("header JSON must be an object, got " + got));
    return true;
  }

  bool typeError(const std::string& got) {
    if (!InField()) return TopLevel(got);
    // The entries are indexed by Kind, in the enum's order.
    static constexpr std::string_view kWant[] = {"a hex string", "an address string",
                                                 "an integer number", "a whole number 0..2^64-1",
                                                 "a base64 string"};
    fail(common::Status::Error("header field " + std::string(kFieldNames[field_]) + ": expected " +
                               std::string(kWant[static_cast<int>(KindOf(field_))]) + ", got " +
                               got));
    return true;
  }

  // No hash is defined for a negative big integer, so it is refused here.
  bool SetBig(common::BigInt v) {
    if (v < 0) {
      fail(common::Status::Error("header field " + std::string(kFieldNames[field_]) +
                                 ": negative value " + v.str() + " is not allowed"));
      return true;
    }
    // Each value gets a fresh shared BigInt, which copies of the header then share.
    BigField(header, field_) = std::make_shared<const common::BigInt>(std::move(v));
    return true;
  }

  int depth_ = 0;
  Field field_ = kNoField;
};

// Only quotes are added, with no escaping.
std::string JSONQuote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  out += s;
  out += '"';
  return out;
}

}  // namespace

common::Result<Header> ParseHeader(std::string_view json) {
  HeaderReader r;
  // The return value of sax_parse is not used; the outcome is read from the reader's two statuses.
  nlohmann::json::sax_parse(json.begin(), json.end(), &r);
  // A syntax error takes precedence over any field error.
  if (!r.syntaxError.ok()) return r.syntaxError;
  if (!r.fieldError.ok()) return r.fieldError;
  // Absent big integers become 0, so the result always has both.
  if (!r.header.Difficulty) r.header.Difficulty = std::make_shared<const common::BigInt>(0);
  if (!r.header.CreateTimestamp)
    r.header.CreateTimestamp = std::make_shared<const common::BigInt>(0);
  return std::move(r.header);
}

std::string HeaderJSON(const Header& h) {
  auto big = [](const std::shared_ptr<const common::BigInt>& v) {
    return v ? v->str() : std::string("null");
  };
  auto bytes = [](const std::optional<std::string>& b) {
    return b ? JSONQuote(Base64Encode(*b)) : std::string("null");
  };
  // The loop pairs values[i] with kFieldNames[i], so this list must follow the Field order.
  const std::string values[kFieldCount] = {
      JSONQuote(h.PreviousBlockHash.Hex()),
      JSONQuote(h.Creator.MarshalText()),
      JSONQuote(h.StateHash.Hex()),
      JSONQuote(h.TxHash.Hex()),
      JSONQuote(h.ReceiptHash.Hex()),
      JSONQuote(h.TxDebtHash.Hex()),
      JSONQuote(h.DebtHash.Hex()),
      big(h.Difficulty),
      std::to_string(h.Height),
      big(h.CreateTimestamp),
      bytes(h.Witness),
      bytes(h.SecondWitness),
      std::to_string(h.Consensus),
      bytes(h.ExtraData),
  };
  // The output is compact, with no whitespace between tokens.
  std::string out = "{";
  for (int i = 0; i < kFieldCount; ++i) {
    if (i > 0) out += ',';
    out += JSONQuote(kFieldNames[i]);
    out += ':';
    out += values[i];
  }
  return out + "}";
}

}  // namespace qd
