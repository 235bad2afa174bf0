/*
 * Reader is a cursor over one input buffer, with methods that check or read one piece of JSON each
 * and leave cur_ just past it. Loops over white space, string bytes and digit runs stop at
 * poll_at_, where ask_stop calls the optional stop callback and moves poll_at_ one stride ahead.
 * The first failure records its message and line and column in error_ and sets failed_; later
 * fail_* calls return false and keep it. string_body copies into a buffer only once an escape
 * appears, and otherwise gives a view of the input. skip_value checks a whole value without
 * recursion, keeping its open containers on a bit stack.
 */
#include "json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

#include "json/detail/scan.hpp"
#include "json/found.hpp"
#include "json/utf8.hpp"

namespace tarmel::json {

namespace {

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// a * 10 + b > c
bool overflows(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  // Tests a * 10 + b > c without computing a * 10. With c = 255 (c / 10 = 25, c % 10 = 5): a = 25,
  // b = 6 gives true, since 256 > 255; a = 25, b = 5 gives false.
  return a >= c / 10 && (a > c / 10 || b > c % 10);
}

}  // namespace

Reader::Reader(std::string_view input, InputKind kind)
    : begin_(input.data()),
      cur_(input.data()),
      end_(input.data() + input.size()),
      kind_(kind),
      poll_at_(end_) {}

void Reader::stop_when(const std::function<bool()>* stop, std::size_t stride) {
  // A null pointer or an empty function turns polling off; a stride of 0 becomes 1 so poll_at_
  // always moves forward.
  stop_ = stop != nullptr && *stop ? stop : nullptr;
  stride_ = stride == 0 ? 1 : stride;
  // poll_at_ = cur_ makes the first loop that runs ask the callback before it reads anything.
  poll_at_ = stop_ != nullptr ? cur_ : end_;
}

// Returns true to go on. The next poll point is one stride ahead, or end_ when no more than a
// stride is left.
bool Reader::ask_stop() {
  if (stopped_) return false;
  if (stop_ == nullptr) return true;
  poll_at_ = static_cast<std::size_t>(end_ - cur_) > stride_ ? cur_ + stride_ : end_;
  if (!(*stop_)()) return true;
  stopped_ = true;
  failed_ = true;  // every later reading call fails; the error stays empty
  return false;
}

bool Reader::fail_at(std::size_t index, std::string_view message) {
  if (failed_) return false;
  failed_ = true;
  Position pos;
  // Line and column are counted by finding each newline before index. For index 5 in "ab\ncde",
  // the last line starts at 3, so the column is 2 and the line is one past the first.
  const char* stop = begin_ + index;
  const char* line_start = begin_;
  for (const char* p = begin_; p != stop;) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(stop - p));
    if (nl == nullptr) break;
    p = static_cast<const char*>(nl) + 1;
    line_start = p;
    ++pos.line;
  }
  pos.column = static_cast<std::size_t>(stop - line_start);
  error_ = Error{std::string(message), pos};
  return false;
}

bool Reader::fail_peek(std::string_view message) {
  std::size_t size = static_cast<std::size_t>(end_ - begin_);
  // Points one byte past the cursor, at most at the input size, so an error at the end never lies
  // beyond the input.
  return fail_at(std::min(offset() + 1, size), message);
}

bool Reader::fail_here(std::string_view message) {
  return fail_at(offset(), message);
}

bool Reader::fail_after_object(std::string_view message) {
  // A closing '}' is consumed first, so the error points just after the object.
  if (peek_ws() == '}') bump();
  return fail_here(message);
}

bool Reader::fail_after_array(std::string_view message) {
  int c = peek_ws();
  if (c == ']') {
    bump();
  } else if (c == ',') {
    bump();
    peek_ws();
  }
  return fail_here(message);
}

// Reads the value at the cursor to describe what was found. If reading that value fails first, the
// earlier error is the one kept.
bool Reader::fail_invalid_type(std::string_view expecting) {
  int c = peek_ws();
  std::string found;
  switch (c) {
    case 'n':
    case 't':
    case 'f':
      if (!keyword(c)) return false;
      found = c == 'n' ? std::string(found_null) : found_bool(c == 't');
      break;
    case '"': {
      bump();
      std::string_view s;
      if (!string_view_after_quote(s)) return false;
      found = found_string(s);
      break;
    }
    case '[':
      found = found_sequence;
      break;
    case '{':
      found = found_map;
      break;
    default: {
      if (c != '-' && !is_digit(c)) return fail_peek(msg::expected_value);
      Number n;
      if (!number(n)) return false;
      found = n.kind == Number::Kind::u64   ? found_u64(n.u)
              : n.kind == Number::Kind::i64 ? found_i64(n.i)
                                            : found_f64(n.f);
    }
  }
  return fail_here(invalid_type(found, expecting));
}

int Reader::peek_ws_run() {
  for (;;) {
    while (cur_ < poll_at_) {
      char c = *cur_;
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++cur_;
    }
    if (!poll_inside_run()) return -1;
  }
}

bool Reader::finish() {
  // Anything but white space after the value is an error. After a cancel, the result is false with
  // an empty error.
  if (peek_ws() >= 0) return fail_peek(msg::trailing_characters);
  return !stopped_;
}

// ---- strings ----

bool Reader::string(std::string& out) {
  if (peek_ws() != '"') return fail_peek(msg::expected_double_quote);
  bump();
  return string_after_quote(out);
}

bool Reader::string_after_quote(std::string& out) {
  std::string_view v;
  if (!string_body(&out, &v)) return false;
  // Without escapes the text was not copied yet.
  if (v.data() != out.data() || v.size() != out.size()) out.assign(v.data(), v.size());
  return true;
}

// When the string has escapes, the view points into scratch_, so it lasts only until the next call
// that writes scratch_.
bool Reader::string_view_after_quote(std::string_view& out) {
  return string_body(&scratch_, &out);
}

// Nothing is kept: escapes are checked but not decoded.
bool Reader::check_string_after_quote() {
  return string_body(nullptr, nullptr);
}

bool Reader::to_string_special(bool check_utf8, bool& bad_utf8) {
  // Escapes often come in runs: the next one is found without a scan.
  if (cur_ < poll_at_ && (*cur_ == '\\' || *cur_ == '"')) return true;
  for (;;) {
    // The scan stops at the poll point, so the callback is asked inside long strings as well.
    const char* stop = poll_at_ < end_ ? poll_at_ : end_;
    cur_ = detail::scan_string(cur_, stop, end_, check_utf8, bad_utf8);
    // cur_ short of stop means the scan halted on a byte that needs handling.
    if (cur_ < stop) return true;
    // Reaching end_ without a closing quote is an unterminated string.
    if (cur_ == end_) return fail_here(msg::eof_string);
    if (!ask_stop()) return false;
  }
}

// start marks the first byte not yet copied. At the first escape, buf is cleared and copied
// becomes true; from then on each raw run up to an escape is appended, followed by the decoded
// escape. Without escapes, out views the input itself. Bad UTF-8 is reported only after the
// closing quote, so the error points past the string.
bool Reader::string_body(std::string* buf, std::string_view* out) {
  const bool check = kind_ == InputKind::bytes;
  const char* start = cur_;
  bool copied = false;
  bool bad_utf8 = false;
  for (;;) {
    if (!to_string_special(check, bad_utf8)) return false;
    char c = *cur_;
    if (c == '"') {
      if (out != nullptr) {
        if (copied) {
          buf->append(start, cur_);
          *out = *buf;
        } else {
          *out = std::string_view(start, static_cast<std::size_t>(cur_ - start));
        }
      }
      ++cur_;
      if (bad_utf8) return fail_here(msg::invalid_unicode);
      return true;
    }
    if (c == '\\') {
      if (buf != nullptr) {
        if (!copied) {
          buf->clear();
          copied = true;
        }
        buf->append(start, cur_);
      }
      ++cur_;
      if (!parse_escape(buf)) return false;
      start = cur_;
      continue;
    }
    // Any other byte the scan stopped on is taken as a control character; the error points just
    // after it.
    ++cur_;  // a control character
    return fail_here(msg::control_character);
  }
}

bool Reader::hex4(unsigned& out) {
  // Fewer than four bytes left moves the cursor to the end and reports an unterminated string.
  if (end_ - cur_ < 4) {
    cur_ = end_;
    return fail_here(msg::eof_string);
  }
  unsigned n = 0;
  bool bad = false;
  // All four digits are read even when one is bad, so the error points after the whole group.
  for (int i = 0; i < 4; ++i) {
    int h = hex_value(static_cast<unsigned char>(cur_[i]));
    if (h < 0) bad = true;
    n = (n << 4) | static_cast<unsigned>(h & 0xF);
  }
  cur_ += 4;
  if (bad) return fail_here(msg::invalid_escape);
  out = n;
  return true;
}

bool Reader::parse_escape(std::string* scratch) {
  // Appends only when the text is kept.
  auto put = [scratch](char ch) {
    if (scratch != nullptr) *scratch += ch;
  };
  if (cur_ == end_) return fail_here(msg::eof_string);
  char c = *cur_++;
  switch (c) {
    case '"':
      put('"');
      return true;
    case '\\':
      put('\\');
      return true;
    case '/':
      put('/');
      return true;
    case 'b':
      put('\b');
      return true;
    case 'f':
      put('\f');
      return true;
    case 'n':
      put('\n');
      return true;
    case 'r':
      put('\r');
      return true;
    case 't':
      put('\t');
      return true;
    case 'u':
      break;
    default:
      return fail_here(msg::invalid_escape);
  }
  unsigned n = 0;
  if (!hex4(n)) return false;
  // A low surrogate (DC00 to DFFF) cannot start a code point.
  if (n >= 0xDC00 && n <= 0xDFFF) return fail_here(msg::lone_leading_surrogate);
  if (n < 0xD800 || n > 0xDBFF) {
    if (scratch != nullptr) append_utf8(*scratch, n);
    return true;
  }
  if (cur_ == end_) return fail_here(msg::eof_string);
  if (*cur_++ != '\\') return fail_here(msg::unexpected_end_of_hex_escape);
  if (cur_ == end_) return fail_here(msg::eof_string);
  if (*cur_++ != 'u') return fail_here(msg::unexpected_end_of_hex_escape);
  unsigned n2 = 0;
  if (!hex4(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here(msg::lone_leading_surrogate);
  if (scratch != nullptr) append_utf8(*scratch, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return true;
}

bool Reader::keyword(int first) {
  bump();
  // The first letter was only peeked, so it is consumed here before the rest is matched.
  return ident(first == 'n' ? "ull" : first == 't' ? "rue" : "alse");
}

bool Reader::ident(std::string_view rest) {
  for (char expected : rest) {
    // "nul" at the end reports end of input; "nulx" reports a mismatch just after the x.
    if (cur_ == end_) return fail_here(msg::eof_value);
    if (*cur_++ != expected) return fail_here(msg::expected_ident);
  }
  return true;
}

// ---- numbers ----

bool Reader::skip_digits() {
  for (;;) {
    while (cur_ < poll_at_ && is_digit(*cur_)) ++cur_;
    if (!is_digit(peek())) return true;
    if (!ask_stop()) return false;
  }
}

bool Reader::number(Number& out) {
  bool positive = true;
  if (peek() == '-') {
    bump();
    positive = false;
  }
  return number_after_sign(positive, out);
}

bool Reader::number_after_sign(bool positive, Number& out) {
  // digits marks the unsigned text for from_chars if the number ends up a double.
  const char* digits = cur_;
  if (cur_ == end_) return fail_here(msg::eof_value);
  char c = *cur_++;
  std::uint64_t sig = 0;
  if (c == '0') {
    if (is_digit(peek())) return fail_peek(msg::invalid_number);
  } else if (c >= '1' && c <= '9') {
    sig = static_cast<std::uint64_t>(c - '0');
    while (is_digit(peek())) {
      auto d = static_cast<std::uint64_t>(*cur_ - '0');
      // When the next digit would pass UINT64_MAX, the rest is read as a double by long_integer.
      if (overflows(sig, d, std::numeric_limits<std::uint64_t>::max())) {
        return long_integer(positive, sig, digits, out);
      }
      ++cur_;
      sig = sig * 10 + d;
    }
  } else {
    return fail_here(msg::invalid_number);
  }
  int p = peek();
  if (p == '.') return decimal(positive, digits, out);
  if (p == 'e' || p == 'E') return exponent(positive, sig == 0, digits, out);
  if (positive) {
    out.kind = Number::Kind::u64;
    out.u = sig;
    return true;
  }
  // Negates in unsigned arithmetic. For sig from 1 to 2^63 the int64 result is negative and fits.
  // sig = 0 gives 0, so "-0" becomes -0.0; sig above 2^63 wraps to a non-negative value and also
  // becomes a double.
  auto neg = static_cast<std::int64_t>(std::uint64_t{0} - sig);
  if (neg >= 0) {
    out.kind = Number::Kind::f64;
    out.f = -static_cast<double>(sig);
  } else {
    out.kind = Number::Kind::i64;
    out.i = neg;
  }
  return true;
}

bool Reader::long_integer(bool positive, std::uint64_t significand, const char* digits,
                          Number& out) {
  if (!skip_digits()) return false;
  int p = peek();
  if (p == '.') return decimal(positive, digits, out);
  if (p == 'e' || p == 'E') return exponent(positive, significand == 0, digits, out);
  return finish_float(positive, digits, out);
}

bool Reader::decimal(bool positive, const char* digits, Number& out) {
  ++cur_;  // '.'
  const char* fraction = cur_;
  if (!skip_digits()) return false;
  // A '.' needs at least one digit after it; at the end of input the message is end of value
  // instead.
  if (cur_ == fraction) return fail_peek(at_end() ? msg::eof_value : msg::invalid_number);
  int p = peek();
  if (p == 'e' || p == 'E') {
    bool zero = true;
    // The significand is zero when every character before the exponent is '0' or '.', as in
    // "0.000".
    for (const char* q = digits; zero && q != cur_; ++q) zero = *q == '0' || *q == '.';
    return exponent(positive, zero, digits, out);
  }
  return finish_float(positive, digits, out);
}

bool Reader::exponent(bool positive, bool zero_significand, const char* digits, Number& out) {
  ++cur_;  // 'e'
  bool positive_exp = true;
  int p = peek();
  if (p == '+' || p == '-') {
    positive_exp = p == '+';
    ++cur_;
  }
  if (cur_ == end_) return fail_here(msg::eof_value);
  if (!is_digit(*cur_++)) return fail_here(msg::invalid_number);
  std::uint64_t exp = static_cast<std::uint64_t>(cur_[-1] - '0');
  while (is_digit(peek())) {
    if (cur_ >= poll_at_ && !ask_stop()) return false;  // a long run of zeros
    auto d = static_cast<std::uint64_t>(*cur_ - '0');
    // The exponent is kept within INT32_MAX. Past that, a positive exponent with a nonzero
    // significand is out of range; a negative exponent or a zero significand gives zero with the
    // number's sign. For example, "1e-99999999999" gives 0.0.
    if (overflows(exp, d, static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))) {
      if (!zero_significand && positive_exp) return fail_here(msg::number_out_of_range);
      if (!skip_digits()) return false;
      out.kind = Number::Kind::f64;
      out.f = positive ? 0.0 : -0.0;
      return true;
    }
    ++cur_;
    exp = exp * 10 + d;
  }
  return finish_float(positive, digits, out);
}

bool Reader::finish_float(bool positive, const char* digits, Number& out) {
  double d = 0;
  // from_chars parses the whole text from digits, sign excluded; the sign is applied at the end.
  auto res = std::from_chars(digits, cur_, d);
  if (res.ec == std::errc::result_out_of_range) {
    // Decide between overflow and underflow from the decimal exponent of the first
    // significant digit.
    long long pos = 0;  // position of the decimal point relative to the first significant digit
    bool seen_sig = false;
    bool in_fraction = false;
    const char* q = digits;
    for (; q != cur_ && *q != 'e' && *q != 'E'; ++q) {
      if (*q == '.') {
        in_fraction = true;
        continue;
      }
      if (!seen_sig && *q == '0') {
        if (in_fraction) --pos;
        continue;
      }
      seen_sig = true;
      if (!in_fraction) ++pos;
    }
    long long e = 0;
    if (q != cur_) {
      ++q;
      bool neg = *q == '-';
      if (*q == '+' || *q == '-') ++q;
      // e stops growing once it reaches 100000, so the sum cannot overflow.
      for (; q != cur_ && e < 100000; ++q) e = e * 10 + (*q - '0');
      if (neg) e = -e;
    }
    if (seen_sig && pos + e > 0) return fail_here(msg::number_out_of_range);
    d = 0.0;
  } else if (res.ec != std::errc() || res.ptr != cur_) {
    return fail_here(msg::invalid_number);  // not reached: the grammar was checked above
  }
  out.kind = Number::Kind::f64;
  out.f = positive ? d : -d;
  return true;
}

// Reads an unsigned 128-bit integer after white space, with no fraction or exponent. A minus sign
// is out of range. On overflow the remaining digits are still consumed, so the error points after
// the whole number.
bool Reader::u128_digits(u128& out) {
  int c = peek_ws();
  if (c < 0) return fail_peek(msg::eof_value);
  if (c == '-') return fail_peek(msg::number_out_of_range);
  char first = *cur_++;
  u128 v = 0;
  const u128 max = ~u128{0};
  if (first == '0') {
    if (is_digit(peek())) return fail_peek(msg::invalid_number);
  } else if (first >= '1' && first <= '9') {
    v = static_cast<u128>(first - '0');
    bool overflow = false;
    while (is_digit(peek())) {
      auto d = static_cast<u128>(*cur_++ - '0');
      if (v > (max - d) / 10) overflow = true;
      if (!overflow) v = v * 10 + d;
    }
    if (overflow) return fail_here(msg::number_out_of_range);
  } else {
    return fail_here(msg::invalid_number);
  }
  out = v;
  return true;
}

// ---- skipping ----

bool Reader::skip_string() {
  // Checks the string's escapes and stops after the closing quote, keeping nothing.
  bool unused = false;
  for (;;) {
    if (!to_string_special(false, unused)) return false;
    char c = *cur_++;
    if (c == '"') return true;
    if (c != '\\') return fail_here(msg::control_character);
    if (cur_ == end_) return fail_here(msg::eof_string);
    switch (*cur_++) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        break;
      case 'u': {
        unsigned n = 0;
        if (!hex4(n)) return false;
        break;
      }
      default:
        return fail_here(msg::invalid_escape);
    }
  }
}

// Checks the same number grammar as number, but builds no value.
bool Reader::skip_number() {
  if (peek() == '-') bump();
  if (cur_ == end_) return fail_here(msg::invalid_number);
  char c = *cur_++;
  if (c == '0') {
    if (is_digit(peek())) return fail_peek(msg::invalid_number);
  } else if (c >= '1' && c <= '9') {
    if (!skip_digits()) return false;
  } else {
    return fail_here(msg::invalid_number);
  }
  int p = peek();
  if (p == '.') {
    ++cur_;
    const char* fraction = cur_;
    if (!skip_digits()) return false;
    if (cur_ == fraction) return fail_peek(msg::invalid_number);
    p = peek();
  }
  if (p == 'e' || p == 'E') {
    ++cur_;
    p = peek();
    if (p == '+' || p == '-') ++cur_;
    if (cur_ == end_) return fail_here(msg::invalid_number);
    if (!is_digit(*cur_++)) return fail_here(msg::invalid_number);
    if (!skip_digits()) return false;
  }
  return true;
}

bool Reader::skip_value() {
  // Open containers below the innermost one (true: object), one bit each.
  std::vector<bool> stack;
  int enclosing = 0;
  for (;;) {
    if (!poll()) return false;
    int c = peek_ws();
    int frame = 0;
    switch (c) {
      case -1:
        return fail_peek(msg::eof_value);
      case 'n':
      case 't':
      case 'f':
        if (!keyword(c)) return false;
        break;
      case '"':
        bump();
        if (!skip_string()) return false;
        break;
      case '[':
      case '{':
        if (enclosing != 0) stack.push_back(enclosing == '{');
        enclosing = 0;
        bump();
        frame = c;
        break;
      default:
        if (c != '-' && !is_digit(c)) return fail_peek(msg::expected_value);
        if (!skip_number()) return false;
    }
    bool accept_comma = false;
    // A container just opened takes no comma yet, but it may close at once, as in "[]".
    if (frame != 0) {
      accept_comma = false;
    } else if (enclosing != 0) {
      accept_comma = true;
      frame = enclosing;  // set again below
    } else if (!stack.empty()) {
      accept_comma = true;
      frame = stack.back() ? '{' : '[';
      stack.pop_back();
    } else {
      return true;
    }
    // Closes each bracket in a run such as "]]}" in turn, popping the container outside it.
    for (;;) {
      int d = peek_ws();
      if (d == ',' && accept_comma) {
        bump();
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        bump();
        // Closing the outermost container ends the whole value.
        if (stack.empty()) return true;
        frame = stack.back() ? '{' : '[';
        stack.pop_back();
        accept_comma = true;
        continue;
      }
      if (d < 0) return fail_peek(frame == '[' ? msg::eof_list : msg::eof_object);
      if (accept_comma) {
        return fail_peek(frame == '[' ? msg::expected_list_comma_or_end
                                      : msg::expected_object_comma_or_end);
      }
      // Right after '[' or '{', any other byte starts the first element or key.
      break;
    }
    if (frame == '{') {
      int d = peek_ws();
      if (d != '"') return fail_peek(d < 0 ? msg::eof_object : msg::key_must_be_string);
      bump();
      if (!skip_string()) return false;
      d = peek_ws();
      if (d != ':') return fail_peek(d < 0 ? msg::eof_object : msg::expected_colon);
      bump();
    }
    enclosing = frame;
  }
}

// ---- arrays and objects ----

int Reader::next_key(bool& first, std::string_view& key) {
  return next_key_impl(first, &key);
}

int Reader::next_key_checked(bool& first) {
  return next_key_impl(first, nullptr);
}

// Returns 1 once a key is read, 0 at '}' (left unconsumed for end_object), and -1 on any error,
// since each fail_peek returns false. first is true only before the first member, when no comma is
// expected.
int Reader::next_key_impl(bool& first, std::string_view* key) {
  int c = peek_ws();
  if (c == '}') return 0;
  if (c == ',' && !first) {
    bump();
    c = peek_ws();
  } else if (c >= 0) {
    if (!first) return fail_peek(msg::expected_object_comma_or_end) ? 0 : -1;
    first = false;
  } else {
    return fail_peek(msg::eof_object) ? 0 : -1;
  }
  if (c == '"') {
    bump();
    return string_body(key != nullptr ? &scratch_ : nullptr, key) ? 1 : -1;
  }
  // A comma followed by '}', as in {"a":1,}, is a trailing comma.
  if (c == '}') return fail_peek(msg::trailing_comma) ? 0 : -1;
  if (c < 0) return fail_peek(msg::eof_value) ? 0 : -1;
  return fail_peek(msg::key_must_be_string) ? 0 : -1;
}

bool Reader::end_object() {
  int c = peek_ws();
  if (c == '}') {
    bump();
    return true;
  }
  if (c == ',') return fail_peek(msg::trailing_comma);
  return fail_peek(c < 0 ? msg::eof_object : msg::trailing_characters);
}

bool Reader::end_array() {
  int c = peek_ws();
  if (c == ']') {
    bump();
    return true;
  }
  // After a comma, ']' is reported as a trailing comma; anything else is reported as trailing
  // characters.
  if (c == ',') {
    bump();
    return fail_peek(peek_ws() == ']' ? msg::trailing_comma : msg::trailing_characters);
  }
  return fail_peek(c < 0 ? msg::eof_list : msg::trailing_characters);
}

}  // namespace tarmel::json
