#include "json/parse.hpp"

namespace tarmel::json {

namespace {

template <bool Keep>
bool parse_any(Reader& r, Value& out) {
  int c = r.peek_ws();
  switch (c) {
    case -1:
      return r.fail_peek(msg::eof_value);
    case 'n':
      r.bump();
      out = Value();
      return r.ident("ull");
    case 't':
      r.bump();
      out = Value(true);
      return r.ident("rue");
    case 'f':
      r.bump();
      out = Value(false);
      return r.ident("alse");
    case '"': {
      r.bump();
      std::string s;
      if (!r.string_after_quote(s)) return false;
      out = Value(std::move(s));
      return true;
    }
    case '[': {
      if (!r.enter_nested()) return false;
      r.bump();
      Array a;
      bool first = true;
      for (;;) {
        int e = r.next_element(first);
        if (e < 0) return false;
        if (e == 0) break;
        if (!parse_any<Keep>(r, a.emplace_back())) return false;
      }
      r.leave_nested();
      if (!r.end_array()) return false;
      out = Value(std::move(a));
      return true;
    }
    case '{': {
      if (!r.enter_nested()) return false;
      r.bump();
      Object o;
      bool first = true;
      std::string_view key;
      for (;;) {
        int k = r.next_key(first, key);
        if (k < 0) return false;
        if (k == 0) break;
        std::string owned(key);
        if (!r.colon()) return false;
        Value v;
        if (!parse_any<Keep>(r, v)) return false;
        if constexpr (Keep) {
          o.push_back_unchecked(std::move(owned), std::move(v));
        } else {
          o.insert(std::move(owned), std::move(v));
        }
      }
      r.leave_nested();
      if (!r.end_object()) return false;
      out = Value(std::move(o));
      return true;
    }
    default: {
      if (c != '-' && (c < '0' || c > '9')) return r.fail_peek(msg::expected_value);
      Number n;
      if (!r.number(n)) return false;
      switch (n.kind) {
        case Number::Kind::u64: out = Value(n.u); break;
        case Number::Kind::i64: out = Value(static_cast<long long>(n.i)); break;
        case Number::Kind::f64: out = Value(n.f); break;
      }
      return true;
    }
  }
}

Result<Value> parse_whole(std::string_view input, InputKind kind) {
  Reader r(input, kind);
  Value v;
  if (!parse_any<false>(r, v) || !r.finish()) return r.take_error();
  return v;
}

}  // namespace

bool parse_value(Reader& r, Value& out) { return parse_any<false>(r, out); }
bool parse_content(Reader& r, Value& out) { return parse_any<true>(r, out); }

Result<Value> parse_str(std::string_view text) { return parse_whole(text, InputKind::text); }
Result<Value> parse_slice(std::string_view bytes) { return parse_whole(bytes, InputKind::bytes); }

}  // namespace tarmel::json
