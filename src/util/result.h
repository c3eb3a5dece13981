#pragma once
// Result<T>: the value of an operation or the one error that stopped it.
// An Error holds the final, user-facing text; callers wrap it as they pass it up.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace util {

class Error {
 public:
  // `os_code` is the errno value behind an operating-system failure, 0 otherwise.
  explicit Error(std::string message, int os_code = 0) : message_(std::move(message)), os_code_(os_code) {}
  const std::string& message() const { return message_; }
  int os_code() const { return os_code_; }

 private:
  std::string message_;
  int os_code_;
};

template <class T = void>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

inline Result<void> Ok() { return {}; }

}  // namespace util

// Returns the error of `expr` (a Result) from the enclosing function.
#define QN_TRY(expr)                             \
  do {                                           \
    if (auto qn_try_result_ = (expr); !qn_try_result_) \
      return qn_try_result_.error();             \
  } while (false)
