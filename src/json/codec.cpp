/*
 * Reads texts, flags, numbers and enumeration members for the codecs, each in two ways: straight
 * from a Reader over text or bytes, and from an already parsed Value. Reader paths peek at the
 * first non-whitespace character to choose a case, consume it with bump, and report end of input
 * apart from a token of the wrong kind. Value paths ask the Value for its kind through the as_*
 * accessors and fail through the ValueInput. Number readers share a Number held as u64, i64 or
 * f64, filled by read_number_token or value_number, then range-checked or widened to double.
 */
#include "json/codec.hpp"

namespace tarmel::json {

// ---- texts and flags ----

bool Codec<std::string>::read(Reader& r, std::string& out) {
  int c = r.peek_ws();
  if (c == '"') {
    r.bump();
    // The opening quote is already consumed, as string_after_quote expects.
    return r.string_after_quote(out);
  }
  // A negative peek means the input ended, which gives the end-of-value error rather than the
  // invalid-type one.
  return c < 0 ? r.fail_peek(msg::eof_value) : r.fail_invalid_type(expecting);
}

bool Codec<std::string>::read(ValueInput& in, Value&& v, std::string& out) {
  std::string* s = v.as_string();
  if (s == nullptr) return in.fail(invalid_type(found_text(v), expecting));
  // Takes the string's storage out of v, which the caller hands over as spent.
  out = std::move(*s);
  return true;
}

bool Codec<bool>::read(Reader& r, bool& out) {
  int c = r.peek_ws();
  if (c == 't') {
    r.bump();
    out = true;
    // With 't' consumed, only "rue" may follow; out is set first because its content is
    // unspecified on failure anyway.
    return r.ident("rue");
  }
  if (c == 'f') {
    r.bump();
    out = false;
    return r.ident("alse");
  }
  return c < 0 ? r.fail_peek(msg::eof_value) : r.fail_invalid_type(expecting);
}

bool Codec<bool>::read(ValueInput& in, Value&& v, bool& out) {
  const bool* b = v.as_bool();
  if (b == nullptr) return in.fail(invalid_type(found_text(v), expecting));
  out = *b;
  return true;
}

// ---- numbers ----

namespace detail {

bool read_number_token(Reader& r, Number& n, std::string_view expecting) {
  int c = r.peek_ws();
  if (c < 0) return r.fail_peek(msg::eof_value);
  // Only a minus sign or a digit can start a number here, so "+1" or ".5" fall to the invalid-type
  // error.
  if (c == '-' || (c >= '0' && c <= '9')) return r.number(n);
  return r.fail_invalid_type(expecting);
}

std::string to_unsigned(const Number& n, std::uint64_t hi, std::string_view name,
                        std::uint64_t& out) {
  switch (n.kind) {
    case Number::Kind::u64:
      // hi is the target's maximum, so for u8 (hi 255) the value 300 gives an invalid-value error.
      if (n.u > hi) return invalid_value(found_u64(n.u), name);
      out = n.u;
      return {};
    case Number::Kind::i64:
      // An i64 is refused for an unsigned target whatever its value.
      return invalid_value(found_i64(n.i), name);
    case Number::Kind::f64:
      break;
  }
  // A floating-point number is a type error for an integer target, not a range error.
  return invalid_type(found_f64(n.f), name);
}

std::string to_signed(const Number& n, std::int64_t lo, std::int64_t hi, std::string_view name,
                      std::int64_t& out) {
  switch (n.kind) {
    case Number::Kind::u64:
      // hi is non-negative, so the cast keeps its value; for i8 (hi 127) a u64 of 200 is refused.
      if (n.u > static_cast<std::uint64_t>(hi)) return invalid_value(found_u64(n.u), name);
      out = static_cast<std::int64_t>(n.u);
      return {};
    case Number::Kind::i64:
      if (n.i < lo || n.i > hi) return invalid_value(found_i64(n.i), name);
      out = n.i;
      return {};
    case Number::Kind::f64:
      break;
  }
  return invalid_type(found_f64(n.f), name);
}

bool value_number(const Value& v, Number& n) {
  // Kinds are tried in the order u64, i64, f64; any other value gives false.
  if (const auto* u = v.as_u64()) {
    n.kind = Number::Kind::u64;
    n.u = *u;
    return true;
  }
  if (const auto* i = v.as_i64()) {
    n.kind = Number::Kind::i64;
    n.i = *i;
    return true;
  }
  if (const auto* f = v.as_f64()) {
    n.kind = Number::Kind::f64;
    n.f = *f;
    return true;
  }
  return false;
}

}  // namespace detail

namespace {
double number_as_double(const Number& n) {
  switch (n.kind) {
    case Number::Kind::u64:
      // Values above 2^53 may round to the nearest double.
      return static_cast<double>(n.u);
    case Number::Kind::i64:
      return static_cast<double>(n.i);
    case Number::Kind::f64:
      break;
  }
  return n.f;
}
}  // namespace

bool Codec<double>::read(Reader& r, double& out) {
  Number n;
  if (!detail::read_number_token(r, n, expecting)) return false;
  out = number_as_double(n);
  return true;
}

bool Codec<double>::read(ValueInput& in, Value&& v, double& out) {
  Number n;
  if (!detail::value_number(v, n)) return in.fail(invalid_type(found_text(v), expecting));
  out = number_as_double(n);
  return true;
}

bool Codec<u128>::read(ValueInput& in, Value&& v, u128& out) {
  // Only unsigned integers are taken, and any u64 fits in u128.
  if (const auto* u = v.as_u64()) {
    out = *u;
    return true;
  }
  // A signed integer is a value error; anything else is a type error.
  if (const auto* i = v.as_i64()) return in.fail(invalid_value(found_i64(*i), expecting));
  return in.fail(invalid_type(found_text(v), expecting));
}

// ---- enumerations ----

namespace detail {

bool read_enum_index(Reader& r, const std::string_view* names, std::size_t count, int& out) {
  int c = r.peek_ws();
  // A member is read from "NAME" or from the one-member object {"NAME": null}.
  if (c == '"') {
    r.bump();
    std::string_view name;
    if (!r.string_view_after_quote(name)) return false;
    out = enum_index(name, names, count);
    return out >= 0 || r.fail_here(unknown_variant(name, names, count));
  }
  if (c != '{') return r.fail_peek(c < 0 ? msg::eof_value : msg::expected_value);
  if (!r.enter_nested()) return false;
  r.bump();
  c = r.peek_ws();
  if (c != '"') {
    // The error depends on what follows the brace: end of input, an empty object, or a key that is
    // not a string.
    return r.fail_peek(c < 0      ? msg::eof_object
                       : c == '}' ? msg::expected_value
                                  : msg::key_must_be_string);
  }
  r.bump();
  std::string_view name;
  if (!r.string_view_after_quote(name)) return false;
  out = enum_index(name, names, count);
  // An unknown name is reported before the colon is read.
  if (out < 0) return r.fail_here(unknown_variant(name, names, count));
  if (!r.colon()) return false;
  c = r.peek_ws();
  if (c < 0) return r.fail_peek(msg::eof_value);
  // The member's value must be null, the only unit shape in this input.
  if (c != 'n') return r.fail_invalid_type("unit");
  r.bump();
  if (!r.ident("ull")) return false;
  c = r.peek_ws();
  // A second member, or anything else after null, is refused.
  if (c != '}') return r.fail_here(c < 0 ? msg::eof_object : msg::expected_value);
  r.bump();
  r.leave_nested();
  return true;
}

bool read_enum_index(ValueInput& in, Value&& v, const std::string_view* names, std::size_t count,
                     int& out) {
  if (const std::string* s = v.as_string()) {
    out = enum_index(*s, names, count);
    return out >= 0 || in.fail(unknown_variant(*s, names, count));
  }
  const Object* o = v.as_object();
  if (o == nullptr) return in.fail(invalid_type(found_text(v), "string or map"));
  // Exactly one key is allowed, so {} and two-key maps are invalid values.
  if (o->size() != 1) return in.fail(invalid_value(found_map, "map with a single key"));
  const auto& [name, unit] = o->at_index(0);
  out = enum_index(name, names, count);
  if (out < 0) return in.fail(unknown_variant(name, names, count));
  if (unit.is_null()) return true;
  // Under content rules an empty object also counts as unit, besides null.
  if (in.content()) {
    const Object* e = unit.as_object();
    if (e != nullptr && e->empty()) return true;
  }
  return in.fail(invalid_type(found_text(unit), "unit"));
}

}  // namespace detail

}  // namespace tarmel::json
