// Error values for the whole program: a Status is either ok or an error with
// a message (and, for the chain's numbered errors, a code). Result<T> holds a
// value or the error that prevented it. Nothing here throws.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace common {

class Status {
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

  // Identity: two statuses are equal when both are ok or both are copies of
  // the same error value (shared error values compare like sentinels).
  friend bool operator==(const Status& a, const Status& b) { return a.rep_ == b.rep_; }

  // Prefixes the message ("context: message"), keeping the code. Ok stays ok.
  Status WithPrefix(const std::string& context) const {
    if (ok()) return *this;
    return Error(context + ": " + message(), code());
  }

 private:
  struct Rep {
    std::string message;
    long code;
  };
  std::shared_ptr<const Rep> rep_;
};

// A value of type T, or the error that prevented it.
template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Status error) : status_(std::move(error)) {}  // NOLINT: must not be ok

  bool ok() const { return status_.ok(); }
  const Status& status() const { return status_; }
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace common
