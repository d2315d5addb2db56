#include "brask/cmd/kortan-gpu/rawjson.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "brask/cmd/kortan-gpu/textfold.h"

namespace kortan {
namespace {

// Integers too big for 64 bits reach the parser as floating-point numbers;
// a long double reader keeps those of up to about 4900 digits from being
// refused as out of range.
using json = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t,
                                  std::uint64_t, long double>;

// A character iterator that records how far the parser has read, so that
// parse events can be tied to places in the text.
struct TrackingIter {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  const char** readEnd = nullptr;  // just past the last character read

  reference operator*() const {
    *readEnd = p + 1;
    return *p;
  }
  TrackingIter& operator++() {
    ++p;
    return *this;
  }
  TrackingIter operator++(int) {
    TrackingIter old = *this;
    ++p;
    return old;
  }
  bool operator==(const TrackingIter& o) const { return p == o.p; }
};

bool IsJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class MemberSplitter {
 public:
  MemberSplitter(std::string_view text, const char** readEnd) : text_(text), readEnd_(readEnd) {}

  bool null() { return Scalar(json::value_t::null); }
  bool boolean(bool) { return Scalar(json::value_t::boolean); }
  bool number_integer(json::number_integer_t) { return Scalar(json::value_t::number_integer); }
  bool number_unsigned(json::number_unsigned_t) { return Scalar(json::value_t::number_unsigned); }
  bool number_float(json::number_float_t, const std::string&) {
    return Scalar(json::value_t::number_float);
  }
  bool string(std::string&) { return Scalar(json::value_t::string); }
  bool binary(json::binary_t&) { return Scalar(json::value_t::binary); }
  bool start_object(std::size_t) { return Open(json::value_t::object); }
  bool start_array(std::size_t) { return Open(json::value_t::array); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool key(std::string& k) {
    if (depth_ == 1) {
      key_ = k;
      keyEnd_ = *readEnd_;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  std::vector<RawMember> members;
  std::string error_;

 private:
  // Where the current member's value begins: after the key, blanks, the
  // colon and blanks, all of which the parser has already accepted.
  const char* ValueStart() const {
    const char* p = keyEnd_;
    while (IsJSONSpace(*p)) ++p;
    ++p;  // the colon
    while (IsJSONSpace(*p)) ++p;
    return p;
  }

  void Add(const char* end, json::value_t kind) {
    const char* start = ValueStart();
    members.push_back({key_, std::string_view(start, static_cast<size_t>(end - start)), kind});
  }

  bool Scalar(json::value_t kind) {
    if (depth_ == 0) {
      if (kind == json::value_t::null) return true;
      error_ = "not a JSON object";
      return false;
    }
    if (depth_ != 1) return true;
    const char* end = *readEnd_;
    if (kind == json::value_t::number_integer || kind == json::value_t::number_unsigned ||
        kind == json::value_t::number_float) {
      // The parser reads one character past a number; the number is the run
      // of number characters from its start.
      end = ValueStart();
      while (end < text_.data() + text_.size() &&
             std::string_view("0123456789+-.eE").find(*end) != std::string_view::npos) {
        ++end;
      }
    }
    Add(end, kind);
    return true;
  }

  bool Open(json::value_t kind) {
    if (depth_ == 0 && kind != json::value_t::object) {
      error_ = "not a JSON object";
      return false;
    }
    if (depth_ == 1) nestedKind_ = kind;
    ++depth_;
    return true;
  }

  bool Close() {
    --depth_;
    if (depth_ == 1) Add(*readEnd_, nestedKind_);
    return true;
  }

  std::string_view text_;
  const char** readEnd_;
  int depth_ = 0;
  std::string key_;
  const char* keyEnd_ = nullptr;
  json::value_t nestedKind_ = json::value_t::null;
};

}  // namespace

common::Result<std::vector<RawMember>> RawMembers(std::string_view text) {
  // The JSON reader refuses bytes that are not UTF-8 anywhere in the text. A
  // bad byte inside one member (a key deep in the header, say) must not cost
  // the whole message, so the members are found in a copy with such bytes
  // masked, and each value is handed on as its original text: whoever reads
  // that value judges it (a header that does not read is a bad job header).
  const std::string masked = MaskInvalidUTF8(text);
  const char* readEnd = masked.data();
  MemberSplitter splitter(masked, &readEnd);
  TrackingIter first{masked.data(), &readEnd};
  TrackingIter last{masked.data() + masked.size(), &readEnd};
  if (!json::sax_parse(first, last, &splitter)) return common::Status::Error(splitter.error_);
  for (RawMember& m : splitter.members) {
    m.value = text.substr(static_cast<size_t>(m.value.data() - masked.data()), m.value.size());
  }
  return std::move(splitter.members);
}

common::Status MemberTypeError(const RawMember& m, const char* want) {
  return common::Status::Error("key \"" + m.key + "\": want " + want);
}

common::Status MemberText(const RawMember& m, std::string* out) {
  if (m.kind == json::value_t::null) return {};
  if (m.kind != json::value_t::string) return MemberTypeError(m, "a string");
  *out = nlohmann::json::parse(MaskInvalidUTF8(m.value), nullptr, false).get<std::string>();
  return {};
}

common::Status MemberBool(const RawMember& m, bool* out) {
  if (m.kind == json::value_t::null) return {};
  if (m.kind != json::value_t::boolean) return MemberTypeError(m, "a boolean");
  *out = m.value == "true";
  return {};
}

common::Status MemberObject(const RawMember& m, std::string* out) {
  if (m.kind == json::value_t::null) return {};
  if (m.kind != json::value_t::object) return MemberTypeError(m, "an object");
  out->assign(m.value);
  return {};
}

common::Status MemberUint64(const RawMember& m, uint64_t* out) {
  if (m.kind == json::value_t::null) return {};
  // Negative numbers, fractions, exponents and numbers beyond 64 bits are
  // other kinds.
  if (m.kind != json::value_t::number_unsigned) {
    return MemberTypeError(m, "an unsigned 64-bit integer");
  }
  std::from_chars(m.value.data(), m.value.data() + m.value.size(), *out);
  return {};
}

std::string QuoteJSON(std::string_view s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kortan
