#pragma once
// A value or a failure text. Expected failures (bad input and the like) travel as values of
// this type; exceptions are kept for bugs and resource exhaustion.

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace tarmel {

// The failure side of a Result: the user-facing (or caller-facing) text.
struct Failure {
  std::string text;
};

inline Failure fail(std::string text) {
  return Failure{std::move(text)};
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(implicit)
  Result(Failure f) : v_(std::in_place_index<1>, std::move(f)) {}    // NOLINT(implicit)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // The failure text; only valid when !ok().
  const std::string& error() const {
    assert(!ok());
    return std::get<1>(v_).text;
  }

 private:
  std::variant<T, Failure> v_;
};

}  // namespace tarmel
