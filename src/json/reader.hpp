#pragma once
// The pull reader over JSON text or bytes. It stands between tokens; callers peek at the next
// byte, read tokens, and on failure the reader keeps the first error with its position.
//
// Every reading call returns false on failure; the error is then in error(). The messages
// and the stopping positions follow the reader rules of the data model exactly: a syntax
// error stops at the offending byte, an error found by a record reader at the last byte it
// consumed.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include "json/error.hpp"
#include "json/int128.hpp"

namespace tarmel::json {

// Text input is valid UTF-8 by construction (the caller guarantees it); in bytes input every
// string that is read (not merely skipped) must be valid UTF-8, else
// "invalid unicode code point".
enum class InputKind : std::uint8_t { text, bytes };

// A parsed number: non-negative integers that fit are u64, negative ones that fit are i64,
// everything else (fraction, exponent, "-0", integers beyond 64 bits) is f64.
struct Number {
  enum class Kind : std::uint8_t { u64, i64, f64 };
  Kind kind = Kind::u64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

class Reader {
 public:
  // At most this many arrays and objects nested inside each other; one more gives
  // "recursion limit exceeded". Skipped values (skip_value) are not limited.
  static constexpr int max_depth = 127;

  Reader(std::string_view input, InputKind kind);
  // The reader only views its input: a temporary string would die before it is read.
  template <class S>
  requires std::is_same_v<S, std::string> Reader(S&&, InputKind)
  = delete;

  InputKind kind() const { return kind_; }
  std::string_view input() const { return {begin_, static_cast<std::size_t>(end_ - begin_)}; }
  std::size_t offset() const { return static_cast<std::size_t>(cur_ - begin_); }
  bool at_end() const { return cur_ == end_; }

  // ---- cursor ----
  // The next byte (0..255), or -1 at the end of the input.
  int peek() const { return cur_ == end_ ? -1 : static_cast<unsigned char>(*cur_); }
  // Skips white space (space, tab, line feed, carriage return), then as peek().
  int peek_ws();
  // Consumes one byte; must not be called at the end.
  void bump() { ++cur_; }
  // Moves to `offset`, past text already read and checked (a value known to end there).
  void jump_to(std::size_t offset) { cur_ = begin_ + offset; }

  // ---- errors (each returns false; only the first error is kept) ----
  // The stopping byte is the next byte (the offending one, not yet consumed).
  bool fail_peek(std::string_view message);
  // The stopping byte is the last byte consumed.
  bool fail_here(std::string_view message);
  // An error found after an object's members were read (missing field, duplicate field and
  // the like): white space and the closing "}" are consumed first, as the object's end would
  // be, then the error stops at the last byte consumed.
  bool fail_after_object(std::string_view message);
  // The same for an array's elements (a positional record too short): white space and the
  // closing "]" (or a "," and the white space after it) are consumed first.
  bool fail_after_array(std::string_view message);
  // "invalid type: {found}, expected {expecting}" for the value at the cursor, the found
  // text taken by reading that value's first token (a string or number is read whole, an
  // array or object is not entered). A byte that cannot begin a value gives "expected value".
  bool fail_invalid_type(std::string_view expecting);

  bool failed() const { return failed_; }

  // ---- stopping a long read ----
  // From now on `stop` (kept by the caller) is asked whenever the reader has gone `stride`
  // bytes past its last ask: by poll(), and inside strings however long. Once it answers
  // true the reader fails (with no error text) and stopped() tells so.
  void stop_when(const std::function<bool()>* stop, std::size_t stride);
  // False once stopped; asks `stop` when `stride` bytes have passed since the last ask.
  bool poll() {
    if (cur_ < poll_at_) return true;
    return ask_stop();
  }
  // Asks `stop` now, whatever the stride (work that does not move through the input); false
  // once stopped.
  bool ask_now() { return ask_stop(); }
  bool stopped() const { return stopped_; }
  const Error& error() const { return error_; }
  Error take_error() { return std::move(error_); }

  // ---- whole documents ----
  // Only white space may follow the top-level value; anything else is "trailing characters".
  bool finish();

  // ---- nesting ----
  // With "[" or "{" peeked (not consumed): counts one level, failing with
  // "recursion limit exceeded" at the 128th. Pair with leave_nested().
  bool enter_nested();
  void leave_nested() { ++remaining_depth_; }
  int depth() const { return max_depth + 1 - remaining_depth_; }

  // ---- tokens ----
  // A string whose opening quote has been consumed: reads through the closing quote.
  bool string_after_quote(std::string& out);
  // The same into a view that stays valid until the next reading call (it points into the
  // input when the string has no escapes).
  bool string_view_after_quote(std::string_view& out);
  // The same checks (escapes, control characters and, for bytes input, UTF-8) without
  // keeping the text: nothing is copied, whatever the string holds.
  bool check_string_after_quote();
  // With white space skipped and '"' next: reads the whole string.
  bool string(std::string& out);
  // The rest of a literal whose first letter was consumed ("ull", "rue", "alse").
  bool ident(std::string_view rest);
  // With '-' or a digit next: reads a number.
  bool number(Number& out);
  // An unsigned integer of up to 128 bits written as digits only: a minus sign or a value
  // beyond the range gives "number out of range", a second leading zero "invalid number";
  // anything after the digits is left for the next token. White space is skipped first.
  bool u128_digits(u128& out);
  // Skips one value (white space first) without building anything and without a depth
  // limit; it must still be well-formed. Strings are not checked for UTF-8.
  bool skip_value();

  // ---- arrays and objects (after "[" / "{" was consumed) ----
  // Object members: 1 when a key was read (view valid until the next reading call),
  // 0 when "}" is next (not consumed), false-ish -1 on error. `first` starts true.
  int next_key(bool& first, std::string_view& key);
  // The same when the key's text is not wanted: it is checked as a string but not kept.
  int next_key_checked(bool& first);
  // The ":" after a key.
  bool colon();
  // Array elements: 1 when an element follows, 0 when "]" is next (not consumed), -1 on error.
  int next_element(bool& first);
  // Calls on_key(std::string_view key) for each member; the reader then stands before the
  // ":" and on_key reads the colon and the value. Returns true with "}" next (not consumed),
  // false on a syntax error or when on_key returns false.
  template <class F>
  bool members(F&& on_key) {
    bool first = true;
    std::string_view key;
    for (;;) {
      int k = next_key(first, key);
      if (k <= 0) return k == 0;
      if (!on_key(key)) return false;
    }
  }
  // Calls on_element() for each element, the reader standing before it. Returns true with
  // "]" next (not consumed), false on a syntax error or when on_element returns false.
  template <class F>
  bool elements(F&& on_element) {
    bool first = true;
    for (;;) {
      int e = next_element(first);
      if (e <= 0) return e == 0;
      if (!on_element()) return false;
    }
  }
  // With 'n', 't' or 'f' next: reads null, true or false ("expected ident" when misspelt).
  bool keyword(int first);
  // After next_key returned 0: consumes the "}".
  bool end_object();
  // Closes an array whose reader wants no more elements: "]" ends it; a further element
  // gives "trailing characters" ("trailing comma" for a lone "," before "]").
  bool end_array();

 private:
  bool fail_at(std::size_t index, std::string_view message);
  bool ask_stop();
  // At or past poll_at_ inside a run of white space or digits: false at the end of the input
  // or when stopped, else asks stop_ and tells whether to go on.
  bool poll_inside_run() { return cur_ < end_ && ask_stop(); }
  // peek_ws past white space, or where the next byte is not printable ASCII.
  int peek_ws_run();
  // Moves past a run of digits; false when stopped on the way.
  bool skip_digits();
  // `buf` and `out` null: the string is checked only.
  bool string_body(std::string* buf, std::string_view* out);
  // Moves to the next '"', '\\' or control character inside a string, asking stop_ on the
  // way; false at the end of the input (an error) or when stopped.
  bool to_string_special(bool check_utf8, bool& bad_utf8);
  bool parse_escape(std::string* scratch);
  int next_key_impl(bool& first, std::string_view* key);
  bool hex4(unsigned& out);
  bool number_after_sign(bool positive, Number& out);
  bool long_integer(bool positive, std::uint64_t significand, const char* digits_begin,
                    Number& out);
  bool decimal(bool positive, const char* digits_begin, Number& out);
  bool exponent(bool positive, bool zero_significand, const char* digits_begin, Number& out);
  bool finish_float(bool positive, const char* digits_begin, Number& out);
  bool skip_string();
  bool skip_number();

  const char* begin_;
  const char* cur_;
  const char* end_;
  InputKind kind_;
  int remaining_depth_ = max_depth + 1;
  bool failed_ = false;
  bool stopped_ = false;
  Error error_;
  // Where the next ask of stop_ is due (end_ while nobody asks).
  const char* poll_at_;
  const std::function<bool()>* stop_ = nullptr;
  std::size_t stride_ = 0;
  std::string scratch_;
};

// ---- the calls of every value, inline ----

inline int Reader::peek_ws() {
  // Most tokens follow the one before with no white space between.
  if (cur_ < poll_at_ && static_cast<unsigned char>(*cur_) - 0x21u < 0x5Fu)
    return static_cast<unsigned char>(*cur_);
  return peek_ws_run();
}

inline bool Reader::enter_nested() {
  if (--remaining_depth_ == 0) return fail_peek(msg::recursion_limit);
  return true;
}

inline bool Reader::colon() {
  int c = peek_ws();
  if (c == ':') {
    bump();
    return true;
  }
  return fail_peek(c < 0 ? msg::eof_object : msg::expected_colon);
}

inline int Reader::next_element(bool& first) {
  int c = peek_ws();
  if (c < 0) return fail_peek(msg::eof_list) ? 0 : -1;
  if (c == ']') return 0;
  if (first) {
    first = false;
    return 1;
  }
  if (c != ',') return fail_peek(msg::expected_list_comma_or_end) ? 0 : -1;
  bump();
  c = peek_ws();
  if (c == ']') return fail_peek(msg::trailing_comma) ? 0 : -1;
  if (c < 0) return fail_peek(msg::eof_value) ? 0 : -1;
  return 1;
}

}  // namespace tarmel::json
