// Error values for the whole program, after Abseil's Status and StatusOr: a
// Status is either ok or an error with a message (and, for the chain's
// numbered errors, a code); a Result<T> holds a value or the error that
// prevented it. Neither can be dropped silently ([[nodiscard]]): a caller
// that really does not care says so with a (void) cast. Nothing here throws.
// Depends on the standard library only.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

namespace common {

class [[nodiscard]] Status {
 public:
  // An ok status.
  Status() = default;

  // A new error with `message`; `code` is the chain error code, 0 for none.
  static Status Error(std::string message, long code = 0) {
    Status s;
    s.rep_ = std::make_shared<const Rep>(Rep{std::move(message), code});
    return s;
  }

  bool ok() const { return rep_ == nullptr; }
  // The message; empty for an ok status.
  const std::string& message() const {
    static const std::string kEmpty;
    return rep_ ? rep_->message : kEmpty;
  }
  long code() const { return rep_ ? rep_->code : 0; }

  // Two statuses are equal when both are ok, or both are errors with the same
  // code and message (so an error compares equal to a shared sentinel with
  // the same text, however it was made).
  friend bool operator==(const Status& a, const Status& b) {
    if (a.ok() || b.ok()) return a.ok() == b.ok();
    return a.code() == b.code() && a.message() == b.message();
  }

  // Prefixes the message ("context: message"), keeping the code. Ok stays ok.
  Status WithPrefix(const std::string& context) const {
    if (ok()) return *this;
    return Error(context + ": " + message(), code());
  }

  // "OK", or the message with the code after it when there is one; also how
  // GoogleTest prints a status in a failed assertion.
  friend std::ostream& operator<<(std::ostream& os, const Status& s) {
    if (s.ok()) return os << "OK";
    os << s.message();
    if (s.code() != 0) os << " (code " << s.code() << ")";
    return os;
  }
  friend void PrintTo(const Status& s, std::ostream* os) { *os << s; }

 private:
  struct Rep {
    std::string message;
    long code;
  };
  std::shared_ptr<const Rep> rep_;
};

// The error a Result becomes when it is made from an ok Status, which would
// otherwise be a Result with neither a value nor an error.
inline constexpr char kOkStatusAsResult[] = "internal error: a Result was made from an ok Status";

// A value of type T, or the error that prevented it.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  // An error; an ok `error` becomes an internal error (see kOkStatusAsResult).
  Result(Status error)  // NOLINT: implicit on purpose
      : status_(error.ok() ? Status::Error(kOkStatusAsResult) : std::move(error)) {}

  bool ok() const { return status_.ok(); }
  const Status& status() const { return status_; }
  // The value; only when ok().
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }

  // GoogleTest prints a Result by its status; the value is the caller's to show.
  friend void PrintTo(const Result& r, std::ostream* os) {
    if (r.ok()) {
      *os << "a value";
    } else {
      *os << r.status();
    }
  }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace common
