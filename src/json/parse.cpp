/*
 * Builds a Value tree from JSON with one recursive function that chooses by the first byte after
 * white space and drives the Reader through keywords, strings, numbers and nested containers. Its
 * two instantiations differ only in how object members are stored. The whole-document entry points
 * wrap it in a Reader of text or bytes kind and require finish to succeed afterwards.
 */
#include "json/parse.hpp"

#include "json/array_builder.hpp"

namespace tarmel::json {

namespace {

template <bool Keep>
bool parse_any(Reader& r, Value& out) {
  int c = r.peek_ws();
  switch (c) {
    case -1:
      return r.fail_peek(msg::eof_value);
    case 'n':
      out = Value();
      return r.keyword(c);
    case 't':
    case 'f':
      out = Value(c == 't');
      return r.keyword(c);
    case '"': {
      r.bump();
      std::string s;
      if (!r.string_after_quote(s)) return false;
      out = Value(std::move(s));
      return true;
    }
    case '[': {
      // The nesting count is taken before the bracket is consumed and given back once the elements
      // are read, before the closing bracket is checked. Objects use the same order.
      if (!r.enter_nested()) return false;
      r.bump();
      ArrayBuilder a;
      if (!r.elements([&] { return parse_any<Keep>(r, a.emplace_back()); })) return false;
      r.leave_nested();
      if (!r.end_array()) return false;
      out = Value(a.finish());
      return true;
    }
    case '{': {
      if (!r.enter_nested()) return false;
      r.bump();
      Object o;
      bool ok = r.members([&](std::string_view key) {
        std::string owned(key);
        Value v;
        if (!r.colon() || !parse_any<Keep>(r, v)) return false;
        // Kept content appends every member in input order, duplicates included; ordinary parsing
        // goes through insert instead.
        if constexpr (Keep) {
          o.push_back_unchecked(std::move(owned), std::move(v));
        } else {
          o.insert(std::move(owned), std::move(v));
        }
        return true;
      });
      if (!ok) return false;
      r.leave_nested();
      if (!r.end_object()) return false;
      out = Value(std::move(o));
      return true;
    }
    default: {
      if (c != '-' && (c < '0' || c > '9')) return r.fail_peek(msg::expected_value);
      Number n;
      if (!r.number(n)) return false;
      // Each Number kind maps to its own Value constructor; the i64 case is cast to long long to
      // select that overload.
      switch (n.kind) {
        case Number::Kind::u64:
          out = Value(n.u);
          break;
        case Number::Kind::i64:
          out = Value(static_cast<long long>(n.i));
          break;
        case Number::Kind::f64:
          out = Value(n.f);
          break;
      }
      return true;
    }
  }
}

Result<Value> parse_whole(std::string_view input, InputKind kind) {
  Reader r(input, kind);
  Value v;
  // Any failure, whether in the value or in the trailing check by finish, returns the error the
  // reader stored.
  if (!parse_any<false>(r, v) || !r.finish()) return r.take_error();
  return v;
}

}  // namespace

bool parse_value(Reader& r, Value& out) {
  return parse_any<false>(r, out);
}
bool parse_content(Reader& r, Value& out) {
  return parse_any<true>(r, out);
}

Result<Value> parse_str(std::string_view text) {
  return parse_whole(text, InputKind::text);
}
Result<Value> parse_slice(std::string_view bytes) {
  return parse_whole(bytes, InputKind::bytes);
}

}  // namespace tarmel::json
