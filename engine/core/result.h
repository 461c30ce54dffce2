// Result<T>: a value, or the error that prevented it.
//
// The engine reports fallible operations through one of these instead of
// exceptions: callers test ok() and read either value() or error().
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace qf {

// An operating-system error: the errno value and the operation's words.
struct IoError {
  int code = 0;          // errno, or 0 when the failure has no errno
  std::string message;   // "open /x/y: No such file or directory"

  std::string describe() const { return message; }
};

// Builds an IoError from the current errno and the operation's words.
IoError lastIoError(const std::string& what);

template <class T, class E = IoError>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return std::get<0>(v_); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const E& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

// For operations that produce nothing but may fail.
struct Done {};
template <class E = IoError>
using Status = Result<Done, E>;

}  // namespace qf
