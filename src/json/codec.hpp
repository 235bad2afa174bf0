#pragma once
// Field readers ("codecs"): how one C++ type is read from each kind of input. Records
// (record.hpp), enumerations, lists, maps, optionals, texts, flags and integers have codecs
// here; a custom type gets one by specialising Codec<T> with two static functions:
//
//   static bool read(Reader& r, T& out);                  // text and bytes input
//   static bool read(ValueInput& in, Value&& v, T& out);  // value-tree input (v may be spent)
//
// Both return false on failure with the error recorded in r / in. `out` starts as a freshly
// constructed T; after a failure its content is unspecified (callers drop it).

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/error.hpp"
#include "json/found.hpp"
#include "json/int128.hpp"
#include "json/parse.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/value_input.hpp"

namespace tarmel::json {

template <class T>
struct Codec;

// ---- texts and flags ----

template <>
struct Codec<std::string> {
  static constexpr std::string_view expecting = "a string";
  static bool read(Reader& r, std::string& out);
  static bool read(ValueInput& in, Value&& v, std::string& out);
};

template <>
struct Codec<bool> {
  static constexpr std::string_view expecting = "a boolean";
  static bool read(Reader& r, bool& out);
  static bool read(ValueInput& in, Value&& v, bool& out);
};

// Any JSON value, kept whole ("any valid JSON value").
template <>
struct Codec<Value> {
  static constexpr std::string_view expecting = "any valid JSON value";
  static bool read(Reader& r, Value& out) { return parse_value(r, out); }
  static bool read(ValueInput&, Value&& v, Value& out) {
    out = std::move(v);
    return true;
  }
};

// ---- numbers ----

namespace detail {
// Reads any number token (text/bytes), or fails with the invalid-type error for `expecting`.
bool read_number_token(Reader& r, Number& n, std::string_view expecting);
// Converts a number to an integer of [lo, hi] (signed or unsigned), with the errors
// "invalid value: integer `n`, expected {name}" and "invalid type: floating point `x`, …".
// Returns the error text, empty on success.
std::string to_unsigned(const Number& n, std::uint64_t hi, std::string_view name,
                        std::uint64_t& out);
std::string to_signed(const Number& n, std::int64_t lo, std::int64_t hi, std::string_view name,
                      std::int64_t& out);
bool value_number(const Value& v, Number& n);

template <class I>
struct IntCodec {
  static constexpr std::string_view name();
  static std::string convert(const Number& n, I& out) {
    if constexpr (std::is_unsigned_v<I>) {
      std::uint64_t u = 0;
      std::string e = to_unsigned(n, std::numeric_limits<I>::max(), name(), u);
      if (e.empty()) out = static_cast<I>(u);
      return e;
    } else {
      std::int64_t s = 0;
      std::string e =
          to_signed(n, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), name(), s);
      if (e.empty()) out = static_cast<I>(s);
      return e;
    }
  }
  static bool read(Reader& r, I& out) {
    Number n;
    if (!read_number_token(r, n, name())) return false;
    std::string e = convert(n, out);
    return e.empty() || r.fail_here(e);
  }
  static bool read(ValueInput& in, Value&& v, I& out) {
    Number n;
    if (!value_number(v, n)) return in.fail(invalid_type(found_text(v), name()));
    std::string e = convert(n, out);
    return e.empty() || in.fail(std::move(e));
  }
};
template <>
constexpr std::string_view IntCodec<std::uint8_t>::name() {
  return "u8";
}
template <>
constexpr std::string_view IntCodec<std::uint16_t>::name() {
  return "u16";
}
template <>
constexpr std::string_view IntCodec<std::uint32_t>::name() {
  return "u32";
}
template <>
constexpr std::string_view IntCodec<std::uint64_t>::name() {
  return "u64";
}
template <>
constexpr std::string_view IntCodec<std::int8_t>::name() {
  return "i8";
}
template <>
constexpr std::string_view IntCodec<std::int16_t>::name() {
  return "i16";
}
template <>
constexpr std::string_view IntCodec<std::int32_t>::name() {
  return "i32";
}
template <>
constexpr std::string_view IntCodec<std::int64_t>::name() {
  return "i64";
}
}  // namespace detail

// Integer fields name their type in errors: "invalid value: integer `70000`, expected u16".
template <>
struct Codec<std::uint8_t> : detail::IntCodec<std::uint8_t> {};
template <>
struct Codec<std::uint16_t> : detail::IntCodec<std::uint16_t> {};
template <>
struct Codec<std::uint32_t> : detail::IntCodec<std::uint32_t> {};
template <>
struct Codec<std::uint64_t> : detail::IntCodec<std::uint64_t> {};
template <>
struct Codec<std::int8_t> : detail::IntCodec<std::int8_t> {};
template <>
struct Codec<std::int16_t> : detail::IntCodec<std::int16_t> {};
template <>
struct Codec<std::int32_t> : detail::IntCodec<std::int32_t> {};
template <>
struct Codec<std::int64_t> : detail::IntCodec<std::int64_t> {};

// Any JSON number as a double ("f64").
template <>
struct Codec<double> {
  static constexpr std::string_view expecting = "f64";
  static bool read(Reader& r, double& out);
  static bool read(ValueInput& in, Value&& v, double& out);
};

// Unsigned 128-bit counts ("u128"). In text and bytes input: digits only (see
// Reader::u128_digits), so a sign, fraction or exponent is refused; in a value tree: any
// non-negative integer.
template <>
struct Codec<u128> {
  static constexpr std::string_view expecting = "u128";
  static bool read(Reader& r, u128& out) { return r.u128_digits(out); }
  static bool read(ValueInput& in, Value&& v, u128& out);
};

// ---- optional: null gives none ----

template <class T>
struct Codec<std::optional<T>> {
  static bool read(Reader& r, std::optional<T>& out) {
    if (r.peek_ws() == 'n') {
      r.bump();
      out.reset();
      return r.ident("ull");
    }
    return Codec<T>::read(r, out.emplace());
  }
  static bool read(ValueInput& in, Value&& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    return Codec<T>::read(in, std::move(v), out.emplace());
  }
};

// ---- lists ("a sequence") ----

// Value-tree lists reserve room for min(n, 1 MiB / sizeof(T)) elements; text and bytes
// lists grow as elements arrive.
template <class T>
constexpr std::size_t reserve_limit(std::size_t n) {
  return std::min<std::size_t>(n, (std::size_t{1} << 20) / sizeof(T));
}

template <class T, class A>
struct Codec<std::vector<T, A>> {
  static constexpr std::string_view expecting = "a sequence";
  static bool read(Reader& r, std::vector<T, A>& out) {
    int c = r.peek_ws();
    if (c != '[') return c < 0 ? r.fail_peek(msg::eof_value) : r.fail_invalid_type(expecting);
    if (!r.enter_nested()) return false;
    r.bump();
    if (!r.elements([&] { return Codec<T>::read(r, out.emplace_back()); })) return false;
    r.leave_nested();
    return r.end_array();
  }
  static bool read(ValueInput& in, Value&& v, std::vector<T, A>& out) {
    Array* a = v.as_array();
    if (a == nullptr) return in.fail(invalid_type(found_text(v), expecting));
    out.reserve(reserve_limit<T>(a->size()));
    for (Value& e : *a) {
      if (!Codec<T>::read(in, std::move(e), out.emplace_back())) return false;
    }
    return true;
  }
};

// ---- maps keyed by text ("a map"); a repeated key keeps the later value ----

namespace detail {
template <class M>
struct MapCodec {
  using T = typename M::mapped_type;
  static constexpr std::string_view expecting = "a map";
  static bool read(Reader& r, M& out) {
    int c = r.peek_ws();
    if (c != '{') return c < 0 ? r.fail_peek(msg::eof_value) : r.fail_invalid_type(expecting);
    if (!r.enter_nested()) return false;
    r.bump();
    bool ok = r.members([&](std::string_view key) {
      std::string owned(key);
      T value{};
      if (!r.colon() || !Codec<T>::read(r, value)) return false;
      out.insert_or_assign(std::move(owned), std::move(value));
      return true;
    });
    if (!ok) return false;
    r.leave_nested();
    return r.end_object();
  }
  static bool read(ValueInput& in, Value&& v, M& out) {
    Object* o = v.as_object();
    if (o == nullptr) return in.fail(invalid_type(found_text(v), expecting));
    for (auto& [k, e] : *o) {
      T value{};
      if (!Codec<T>::read(in, std::move(e), value)) return false;
      out.insert_or_assign(k, std::move(value));
    }
    return true;
  }
};
}  // namespace detail

template <class T, class H, class E, class A>
struct Codec<std::unordered_map<std::string, T, H, E, A>>
    : detail::MapCodec<std::unordered_map<std::string, T, H, E, A>> {};
template <class T, class C, class A>
struct Codec<std::map<std::string, T, C, A>> : detail::MapCodec<std::map<std::string, T, C, A>> {};

// ---- enumerations of unit members ----
//
// Specialise EnumTraits for an enum whose members are numbered 0..N-1 in declared order:
//   template <> struct json::EnumTraits<HttpMethod> {
//     static constexpr std::array<std::string_view, 9> names = {"GET", "POST", ...};
//   };
// A member is read from the string "GET" or the one-member object {"GET": null}; errors as the
// data model states them per input kind.
template <class E>
struct EnumTraits;

template <class E>
concept Enumeration = requires {
  EnumTraits<E>::names;
};

namespace detail {
// Index of `name` among `names`, or -1.
inline int enum_index(std::string_view name, const std::string_view* names, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (names[i] == name) return static_cast<int>(i);
  }
  return -1;
}
// Text/bytes input: reads the member index; errors as the data model states them.
bool read_enum_index(Reader& r, const std::string_view* names, std::size_t count, int& out);
// Value-tree input (content rules when in.content()).
bool read_enum_index(ValueInput& in, Value&& v, const std::string_view* names, std::size_t count,
                     int& out);
}  // namespace detail

template <Enumeration E>
struct Codec<E> {
  static constexpr const auto& names = EnumTraits<E>::names;
  static bool read(Reader& r, E& out) {
    int i = 0;
    if (!detail::read_enum_index(r, names.data(), names.size(), i)) return false;
    out = static_cast<E>(i);
    return true;
  }
  static bool read(ValueInput& in, Value&& v, E& out) {
    int i = 0;
    if (!detail::read_enum_index(in, std::move(v), names.data(), names.size(), i)) return false;
    out = static_cast<E>(i);
    return true;
  }
};

// The spelling of a member (writers always write the string shape).
template <Enumeration E>
constexpr std::string_view enum_name(E e) {
  return EnumTraits<E>::names[static_cast<std::size_t>(e)];
}
// Reads a member from its spelling alone; the error text is the unknown-variant error.
template <Enumeration E>
std::optional<E> enum_from_name(std::string_view name) {
  const auto& names = EnumTraits<E>::names;
  int i = detail::enum_index(name, names.data(), names.size());
  if (i < 0) return std::nullopt;
  return static_cast<E>(i);
}

// ---- types read from a JSON string and converted ----
//
//   struct UuidText {
//     static constexpr std::string_view expecting = "a formatted UUID string";
//     // empty optional on success, else the error text ("UUID parsing failed: …")
//     static std::optional<std::string> parse(std::string_view text, Uuid& out);
//   };
//   template <> struct json::Codec<Uuid> : json::StringCodec<Uuid, UuidText> {};
template <class T, class P>
struct StringCodec {
  static constexpr std::string_view expecting = P::expecting;
  static bool read(Reader& r, T& out) {
    int c = r.peek_ws();
    if (c != '"') return c < 0 ? r.fail_peek(msg::eof_value) : r.fail_invalid_type(expecting);
    r.bump();
    std::string_view text;
    if (!r.string_view_after_quote(text)) return false;
    std::optional<std::string> e = P::parse(text, out);
    return !e || r.fail_here(*e);
  }
  static bool read(ValueInput& in, Value&& v, T& out) {
    const std::string* s = v.as_string();
    if (s == nullptr) return in.fail(invalid_type(found_text(v), expecting));
    std::optional<std::string> e = P::parse(*s, out);
    return !e || in.fail(std::move(*e));
  }
};

}  // namespace tarmel::json
