// Syntax messages with their positions, numbers, strings, nesting and skipping.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json/parse.hpp"
#include "json/reader.hpp"

namespace tarmel::json {
namespace {

// Collapses a whole-document parse of bytes input into one string so each case is a single
// comparison: "ok" on success, otherwise the error text, which ends with its line and column.
std::string parse_error(std::string_view input) {
  auto r = parse_slice(input);
  return r.ok() ? "ok" : r.error().to_string();
}

// One table row: an input and the exact text parse_error must return for it.
struct SyntaxCase {
  std::string input;
  std::string expected;
};

TEST(Reader, SyntaxMessagesAndPositions) {
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\":1} x", "trailing characters at line 1 column 9"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"ab\\", "EOF while parsing a string at line 1 column 4"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"fals3", "expected ident at line 1 column 5"},
      {"x", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[,1]", "expected value at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"\"\\u12x4\"", "invalid escape at line 1 column 7"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"1e99999999999", "number out of range at line 1 column 11"},
      {"[\n1,\n  x]", "expected value at line 3 column 3"},
      {"{\n\"a\":1\n}\n\nx", "trailing characters at line 5 column 1"},
      {"[1,\n]", "trailing comma at line 2 column 1"},
  };
  // The input is streamed into the failure message so a mismatch names the case that caused it.
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.input), c.expected) << c.input;
}

// Arrays: 127 nested openers parse, and the 128th is refused at its own column, 128.
TEST(Reader, NestingLimitIs127Levels) {
  EXPECT_EQ(parse_error(std::string(127, '[') + std::string(127, ']')), "ok");
  EXPECT_EQ(parse_error(std::string(128, '[') + std::string(128, ']')),
            "recursion limit exceeded at line 1 column 128");
  // Objects: each "{\"a\":" prefix is 5 bytes, so 127 prefixes fill columns 1 to 635. The
  // innermost "{}" then opens level 128 at column 127*5+1 = 636.
  std::string objects;
  for (int i = 0; i < 127; ++i) objects += "{\"a\":";
  // A scalar at the innermost slot keeps the depth at 127, so it parses.
  EXPECT_EQ(parse_error(objects + "1" + std::string(127, '}')), "ok");
  EXPECT_EQ(parse_error(objects + "{}" + std::string(127, '}')),
            "recursion limit exceeded at line 1 column " + std::to_string(127 * 5 + 1));
}

// Drives the Reader by hand, in the order a record reader would: peek_ws looks at the first
// non-space byte and bump consumes it. Then come next_key, colon and skip_value for each member,
// then end_object, then finish. The 10000 nested arrays under "x" are skipped although a full
// parse stops at 128.
TEST(Reader, SkippingHasNoDepthLimit) {
  const std::string doc = "{\"x\":" + std::string(10000, '[') + std::string(10000, ']') + "} ";
  Reader r(doc, InputKind::bytes);
  ASSERT_EQ(r.peek_ws(), '{');
  r.bump();
  bool first = true;
  std::string_view key;
  // next_key returns 1 when it has read a key into key and 0 when the object closes; the same
  // first flag goes to every call on this object.
  ASSERT_EQ(r.next_key(first, key), 1);
  ASSERT_TRUE(r.colon());
  ASSERT_TRUE(r.skip_value());
  // After the skipped value the next byte is "}", so no key follows and the call returns 0.
  ASSERT_EQ(r.next_key(first, key), 0);
  ASSERT_TRUE(r.end_object());
  // Only a trailing space is left after the object, and finish accepts it.
  EXPECT_TRUE(r.finish());
}

// skip_value builds nothing but still checks syntax. Some of its messages differ from a full
// parse: "[1,]" is "expected value" rather than "trailing comma", "-" is an invalid number at
// column 1 rather than EOF, and "{\"a\":1,}" reports a non-string key.
TEST(Reader, SkippedValuesMustBeWellFormed) {
  const SyntaxCase cases[] = {
      {"[1,]", "expected value at line 1 column 4"},
      {"{\"a\":1,}", "key must be a string at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[[[", "EOF while parsing a list at line 1 column 3"},
      {"{\"a\":{", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"-", "invalid number at line 1 column 1"},
      {"1.", "invalid number at line 1 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"[\"\\x\"]", "invalid escape at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    // A fresh Reader per case, so an error left by one case cannot affect the next.
    Reader r(c.input, InputKind::bytes);
    EXPECT_FALSE(r.skip_value()) << c.input;
    EXPECT_EQ(r.error().to_string(), c.expected) << c.input;
  }
  // Skipped strings are dropped unread, so their bytes are not checked.
  Reader r("[\"\xff\", {\"a\": [true, false, null, -1.5e3]}] ", InputKind::bytes);
  // Under bytes input the \xff byte would fail a string read, yet the skip succeeds; the nested
  // object also covers each literal and a number with a signed exponent.
  EXPECT_TRUE(r.skip_value());
  EXPECT_TRUE(r.finish());
}

// Integers that fit stay integral: non-negative ones as unsigned up to 2^64-1, negative ones as
// signed down to -2^63, and one past either bound becomes a double. A fraction or exponent gives a
// double, so "1E2" is 100.0. Underflow goes to zero and keeps its sign, and a zero mantissa with a
// huge exponent is 0.0, unlike "1e400", which is out of range.
TEST(Reader, Numbers) {
  struct NumberCase {
    const char* input;
    Value expected;
  };
  const NumberCase cases[] = {
      {"0", Value(0u)},
      {"18446744073709551615", Value(18446744073709551615ull)},
      {"18446744073709551616", Value(18446744073709551616.0)},
      {"-1", Value(-1)},
      {"-9223372036854775808", Value(static_cast<long long>(-9223372036854775807LL - 1))},
      {"-9223372036854775809", Value(-9223372036854775808.0)},
      {"1.5", Value(1.5)},
      {"1E2", Value(100.0)},
      {"1e-2", Value(0.01)},
      {"0.1", Value(0.1)},
      {"123456789012345678901234567890", Value(1.2345678901234568e29)},
      {"1e-400", Value(0.0)},
      {"-1e-400", Value(-0.0)},
      {"0e99999999999", Value(0.0)},
      {"1e-99999999999", Value(0.0)},
  };
  for (const auto& c : cases) {
    // parse_str reads text input; each case must parse and then equal the typed Value.
    auto r = parse_str(c.input);
    ASSERT_TRUE(r.ok()) << c.input;
    EXPECT_EQ(*r, c.expected) << c.input;
  }
  // "-0" is the floating-point negative zero, not an integer.
  auto z = parse_str("-0");
  ASSERT_TRUE(z.ok());
  // as_f64 yields a pointer that is checked before dereferencing, so the value's kind is confirmed
  // as double before signbit tests the sign.
  ASSERT_NE(z->as_f64(), nullptr);
  EXPECT_TRUE(std::signbit(*z->as_f64()));
}

TEST(Reader, Strings) {
  auto r = parse_str(R"(["a\"b\\c\/d\b\f\n\r\t", "\u00e9\u20AC\ud83d\ude00", "é/\u007f"])");
  ASSERT_TRUE(r.ok());
  const Array& a = *r->as_array();
  EXPECT_EQ(*a[0].as_string(), "a\"b\\c/d\b\f\n\r\t");
  EXPECT_EQ(*a[1].as_string(), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(*a[2].as_string(), "\xC3\xA9/\x7f");
}

// u128_digits reads one unsigned integer token, up to 2^128-1, into v and reports failure through
// error(). A minus sign is out of range at column 1, a quoted string is an invalid number, and a
// leading zero followed by a digit fails at that digit.
TEST(Reader, U128Digits) {
  struct Case {
    const char* input;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"0", nullptr},
      {"340282366920938463463374607431768211455", nullptr},
      {"340282366920938463463374607431768211456", "number out of range at line 1 column 39"},
      {"-1", "number out of range at line 1 column 1"},
      {"00", "invalid number at line 1 column 2"},
      {"\"5\"", "invalid number at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    Reader r(c.input, InputKind::bytes);
    u128 v = 0;
    bool ok = r.u128_digits(v);
    if (c.error == nullptr) {
      EXPECT_TRUE(ok) << c.input;
    } else {
      EXPECT_FALSE(ok) << c.input;
      EXPECT_EQ(r.error().to_string(), c.error) << c.input;
    }
  }
  // The 39-digit input is exactly 2^128-1, so every bit of v is set.
  Reader r("340282366920938463463374607431768211455", InputKind::text);
  u128 v = 0;
  ASSERT_TRUE(r.u128_digits(v));
  EXPECT_EQ(v, ~u128{0});
  // Whatever follows the digits is the next token.
  Reader frac("1.5", InputKind::text);
  // Reading stops at the first non-digit without error and leaves ".5" unread, so finish then
  // fails.
  ASSERT_TRUE(frac.u128_digits(v));
  EXPECT_EQ(v, 1u);
  EXPECT_FALSE(frac.finish());
}

// Only bytes input (parse_slice) validates the UTF-8 inside strings; text input (parse_str)
// accepts the lone \xff byte.
TEST(Reader, TextInputSkipsUtf8Check) {
  EXPECT_TRUE(parse_str("\"\xff\"").ok());
  EXPECT_FALSE(parse_slice("\"\xff\"").ok());
}

}  // namespace
}  // namespace tarmel::json
