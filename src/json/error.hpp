#pragma once
// Reader errors and the small result type used across the JSON module.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tarmel::json {

// Where a text or bytes reader stopped: lines count from 1 (a line ends at each line feed);
// the column counts the bytes of that line up to and including the stopping byte (0 when the
// reader stopped before the line's first byte).
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// One reader error: the message, and for text and bytes input the stopping position.
struct Error {
  std::string message;
  std::optional<Position> position;

  // "{message} at line {line} column {column}", or the message alone without a position.
  std::string to_string() const;
  friend bool operator==(const Error&, const Error&) = default;
};

// Either a value or an Error. Failures are values; nothing here throws except on misuse
// (value() on an error, error() on a value), which is a bug.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}      // NOLINT: implicit
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

// Success or an Error.
class Status {
 public:
  Status() = default;
  Status(Error error) : err_(std::move(error)) {}  // NOLINT: implicit
  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *err_; }

 private:
  std::optional<Error> err_;
};

// The syntax messages of the reader, word for word.
namespace msg {
inline constexpr std::string_view eof_list = "EOF while parsing a list";
inline constexpr std::string_view eof_object = "EOF while parsing an object";
inline constexpr std::string_view eof_string = "EOF while parsing a string";
inline constexpr std::string_view eof_value = "EOF while parsing a value";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view expected_list_comma_or_end = "expected `,` or `]`";
inline constexpr std::string_view expected_object_comma_or_end = "expected `,` or `}`";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view expected_double_quote = "expected `\"`";
inline constexpr std::string_view invalid_escape = "invalid escape";
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view number_out_of_range = "number out of range";
inline constexpr std::string_view invalid_unicode = "invalid unicode code point";
inline constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view key_must_be_string = "key must be a string";
inline constexpr std::string_view lone_leading_surrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view unexpected_end_of_hex_escape = "unexpected end of hex escape";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view recursion_limit = "recursion limit exceeded";
}  // namespace msg

// Record-reader error texts ("found" and "expecting" parts are built by found.hpp).
std::string missing_field(std::string_view key);    // missing field `key`
std::string duplicate_field(std::string_view key);  // duplicate field `key`
std::string invalid_length(std::size_t n,
                           std::string_view expecting);  // invalid length n, expected …
std::string invalid_type(std::string_view found, std::string_view expecting);
std::string invalid_value(std::string_view found, std::string_view expecting);
// "unknown variant `text`, expected {list}" where list is "`a`", "`a` or `b`" or
// "one of `a`, `b`, `c`"; an empty list gives "there are no variants".
std::string unknown_variant(std::string_view text, const std::string_view* names,
                            std::size_t count);
template <std::size_t N>
std::string unknown_variant(std::string_view text, const std::string_view (&names)[N]) {
  return unknown_variant(text, names, N);
}
// "struct X with N elements" ("element" when N is 1).
std::string length_text(std::string_view expecting, std::size_t n);
// "N elements in sequence" ("1 element in sequence").
std::string elements_in_sequence(std::size_t n);

}  // namespace tarmel::json
