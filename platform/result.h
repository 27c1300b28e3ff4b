#pragma once

#include <string>
#include <utility>
#include <variant>

namespace halyard {

// What a failed call tells: an error code of the caller's enum and a text for the log.
template <typename E>
struct Failure {
  E error;
  std::string text;
};

// A value, or the failure that kept it from being made: errors apart from data.
template <typename T, typename E>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
  Result(Failure<E> failure)                                             // NOLINT: implicit
      : state_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Only when ok().
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  // Only when !ok().
  E error() const { return std::get<1>(state_).error; }
  const std::string& text() const { return std::get<1>(state_).text; }

 private:
  std::variant<T, Failure<E>> state_;
};

}  // namespace halyard
