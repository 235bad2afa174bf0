// Writers, byte for byte: the indented layout (equal to Python's
// json.dumps(v, indent=2, ensure_ascii=False) on float-free documents), the compact form,
// string escapes and the float table.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "json/parse.hpp"
#include "json/write.hpp"

namespace tarmel::json {
namespace {

// Python: json.dumps(doc, indent=2, ensure_ascii=False) and
// json.dumps(doc, separators=(',', ':'), ensure_ascii=False).
const char* const kPretty =
    "{\n  \"id\": \"4f1c\",\n  \"name\": \"Tab \\\"one\\\"\\n\",\n  \"folder_path\": [\n    "
    "\"a\",\n"
    "    \"b/c\"\n  ],\n  \"params\": [],\n  \"headers\": [\n    {\n      \"enabled\": true,\n"
    "      \"key\": \"Accept\",\n      \"value\": \"*/*\"\n    }\n  ],\n  \"auth\": {\n"
    "    \"type\": \"none\"\n  },\n  \"empty\": {},\n  \"nested\": [\n    1,\n    [\n      2,\n"
    "      3\n    ],\n    [],\n    {}\n  ],\n  \"n\": null,\n  \"neg\": -5,\n"
    "  \"big\": 18446744073709551615,\n  \"text\": \"\xC3\xA9 \\u0001 \\u001f \x7f /\"\n}";
// The same document with no whitespace. Each test parses one of the two texts and expects the
// other writer to produce the other text.
const char* const kCompact =
    "{\"id\":\"4f1c\",\"name\":\"Tab "
    "\\\"one\\\"\\n\",\"folder_path\":[\"a\",\"b/c\"],\"params\":[],"
    "\"headers\":[{\"enabled\":true,\"key\":\"Accept\",\"value\":\"*/*\"}],\"auth\":{\"type\":"
    "\"none\"},\"empty\":{},\"nested\":[1,[2,3],[],{}],\"n\":null,\"neg\":-5,"
    "\"big\":18446744073709551615,\"text\":\"\xC3\xA9 \\u0001 \\u001f \x7f /\"}";

// Streams the document above through a writer (both writers share this interface).
template <class W>
void stream_document(W& w) {
  // These calls build the document in kPretty and kCompact; keys come out in the order they are
  // written.
  w.begin_object();
  w.string_field("id", "4f1c");
  w.string_field("name", "Tab \"one\"\n");
  w.key("folder_path");
  std::vector<std::string> path = {"a", "b/c"};
  w.begin_array();
  for (const auto& s : path) w.string(s);
  w.end_array();
  w.key("params");
  w.begin_array();
  w.end_array();
  w.key("headers");
  w.begin_array();
  w.begin_object();
  w.bool_field("enabled", true);
  w.string_field("key", "Accept");
  w.string_field("value", "*/*");
  w.end_object();
  w.end_array();
  w.key("auth");
  w.begin_object();
  w.string_field("type", "none");
  w.end_object();
  w.key("empty");
  w.begin_object();
  w.end_object();
  w.key("nested");
  // A parsed Value can be written in the middle of a streamed document, at the writer's current
  // depth.
  w.value(*parse_str("[1, [2, 3], [], {}]"));
  w.null_field("n");
  w.key("neg");
  w.i64(-5);
  w.key("big");
  // The largest 64-bit value passed through uint128, written as plain digits.
  w.uint128(18446744073709551615ull);
  w.string_field("text", "\xC3\xA9 \x01 \x1f \x7f /");
  w.end_object();
}

// The indented text must come out the same whether it is written from a tree or from streaming
// calls.
TEST(Write, IndentedLayoutMatchesPython) {
  auto doc = parse_str(kCompact);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(to_pretty(*doc), kPretty);
  std::string streamed;
  PrettyWriter w(streamed);
  stream_document(w);
  EXPECT_EQ(streamed, kPretty);
  EXPECT_EQ(to_pretty(*parse_str("[1, [2, 3], [], {}]")),
            "[\n  1,\n  [\n    2,\n    3\n  ],\n  [],\n  {}\n]");
  // Empty containers stay on one line, also at the top level.
  EXPECT_EQ(to_pretty(Value(Object())), "{}");
  EXPECT_EQ(to_pretty(Value(Array())), "[]");
}

TEST(Write, CompactForm) {
  auto doc = parse_str(kPretty);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(to_compact(*doc), kCompact);
  std::string streamed;
  CompactWriter w(streamed);
  stream_document(w);
  EXPECT_EQ(streamed, kCompact);
}

TEST(Write, StringEscapes) {
  struct Case {
    std::string in;
    const char* out;
  };
  const Case cases[] = {
      {"", "\"\""},
      {std::string("\x00", 1), "\"\\u0000\""},
      {"\x01", "\"\\u0001\""},
      {"\x1f", "\"\\u001f\""},
      {"\x0b", "\"\\u000b\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {"\"\\", "\"\\\"\\\\\""},
      {"/ \x7f \xC3\xA9 \xF0\x9F\x98\x80", "\"/ \x7f \xC3\xA9 \xF0\x9F\x98\x80\""},
      {"a long plain ascii text with \"quotes\" after the first eight bytes",
       "\"a long plain ascii text with \\\"quotes\\\" after the first eight bytes\""},
  };
  for (const auto& c : cases) {
    std::string out;
    write_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

// Long strings with escapes at every offset against a byte-by-byte reference.
TEST(Write, EscapesAgreeWithAReferenceAtEveryOffset) {
  auto reference = [](std::string_view in) {
    std::string out = "\"";
    for (char ch : in) {
      auto c = static_cast<unsigned char>(ch);
      const char* named = c == '"'    ? "\\\""
                          : c == '\\' ? "\\\\"
                          : c == '\b' ? "\\b"
                          : c == '\f' ? "\\f"
                          : c == '\n' ? "\\n"
                          : c == '\r' ? "\\r"
                          : c == '\t' ? "\\t"
                                      : nullptr;
      if (named != nullptr) {
        out += named;
      } else if (c < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      } else {
        out += ch;
      }
    }
    return out + "\"";
  };
  // A fixed seed, so a failing length and cut come out the same on every run.
  std::mt19937 rng(7);
  // 0xC3 and 0xA9 are drawn separately, so inputs may hold broken UTF-8, which the writer is
  // expected to copy unchanged.
  const char alphabet[] = {'a', '"',    '\\',   '\n',   '\x01', '\x1f',
                           ' ', '\x7f', '\xC3', '\xA9', '/',    '\t'};
  for (int len = 0; len < 80; ++len) {
    for (int round = 0; round < 20; ++round) {
      std::string in;
      for (int i = 0; i < len; ++i) in += alphabet[rng() % sizeof alphabet];
      std::string out = "prefix";
      write_string(out, in);
      ASSERT_EQ(out, "prefix" + reference(in)) << len;
      // The size told ahead, and the text written in two pieces cut anywhere.
      ASSERT_EQ(string_size(in), reference(in).size()) << len;
      // cut runs from 0 to len inclusive, so an empty first or second piece is also tried.
      // write_string_contents adds no quotes, so they are added around the pieces here.
      const std::size_t cut = len == 0 ? 0 : rng() % (len + 1);
      std::string pieces = "\"";
      write_string_contents(pieces, std::string_view(in).substr(0, cut));
      write_string_contents(pieces, std::string_view(in).substr(cut));
      ASSERT_EQ(pieces + "\"", reference(in)) << len << " cut at " << cut;
    }
  }
  // Long texts with escapes from one in two bytes to none at all: clean stretches that are
  // copied straight through, stretches written piece by piece, and the borders between them.
  for (int len : {63, 64, 65, 1023, 1024, 1025, 1100, 2049, 5000}) {
    for (unsigned sparse : {2u, 7u, 40u, 300u, 5000u}) {
      std::string in;
      // alphabet[1 + rng() % 5] picks one of quote, backslash, newline, 0x01 or 0x1f, each of
      // which needs escaping. Each byte is such a byte with chance 1 in sparse, so sparse 5000
      // often gives texts with none at all.
      for (int i = 0; i < len; ++i) in += rng() % sparse == 0 ? alphabet[1 + rng() % 5] : 'x';
      std::string out = "prefix";
      write_string(out, in);
      ASSERT_EQ(out, "prefix" + reference(in)) << len << " " << sparse;
      ASSERT_EQ(string_size(in), reference(in).size()) << len << " " << sparse;
    }
  }
}

// From 1e16 up and from 1e-6 down, these cases switch to exponent form with no plus sign or
// leading zeros. 1e15 and 1e-5 stay positional, and non-finite values become null.
TEST(Write, FloatTable) {
  struct Case {
    double v;
    const char* text;
  };
  const Case cases[] = {
      {12.0, "12.0"},
      {0.25, "0.25"},
      {1e16, "1e16"},
      {1e15, "1000000000000000.0"},
      {1.5e-7, "1.5e-7"},
      {1e-7, "1e-7"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e16, "1.5e16"},
      {0.1, "0.1"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
      {123456789.125, "123456789.125"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_f64(out, c.v);
    EXPECT_EQ(out, c.text);
    if (std::isfinite(c.v)) {
      auto back = parse_str(out);
      ASSERT_TRUE(back.ok()) << out;
      // == treats -0.0 and 0.0 as equal, so the sign of zero is checked only by the expected text.
      EXPECT_EQ(*back->as_f64(), c.v) << out;
    }
  }
}

TEST(Write, Integers) {
  std::string out;
  CompactWriter w(out);
  w.begin_array();
  w.u64(0);
  // The most negative int64 has no positive counterpart, so it tests the sign at the limit.
  w.i64(std::numeric_limits<std::int64_t>::min());
  w.uint128(~u128{0});
  // -(2^100) is beyond 64 bits and is written as -1267650600228229401496703205376.
  w.int128(-(i128{1} << 100));
  w.end_array();
  EXPECT_EQ(out,
            "[0,-9223372036854775808,340282366920938463463374607431768211455,"
            "-1267650600228229401496703205376]");
  // from_u128 gives a Value only up to the largest 64-bit value: 2^64 - 1 fits, 2^64 does not.
  EXPECT_TRUE(Value::from_u128(18446744073709551615ull).has_value());
  EXPECT_FALSE(Value::from_u128(u128{1} << 64).has_value());
}

TEST(Write, StringListAtTheWritersDepth) {
  std::string out;
  PrettyWriter w(out);
  w.begin_object();
  w.key("folders");
  w.begin_array();
  std::vector<std::string> a = {"x", "y"};
  std::vector<std::string> none;
  // Each call writes one list as an element of the array already open, indented one level deeper;
  // the empty list gives [].
  write_string_list_pretty(w, a);
  write_string_list_pretty(w, none);
  w.end_array();
  w.end_object();
  EXPECT_EQ(out, "{\n  \"folders\": [\n    [\n      \"x\",\n      \"y\"\n    ],\n    []\n  ]\n}");
}

TEST(Write, NestedWriterStartsAtAGivenDepth) {
  std::string out = "{\n  \"request\": ";
  // Depth 1 means the writer appends to text already one level deep, so members get four spaces
  // and the closing brace gets two.
  PrettyWriter w(out, 1);
  w.begin_object();
  w.string_field("id", "1");
  w.end_object();
  EXPECT_EQ(out, "{\n  \"request\": {\n    \"id\": \"1\"\n  }");
}

}  // namespace
}  // namespace tarmel::json

namespace tarmel::json {
namespace {

// Random trees (fixed seed) written by every writer read back equal through both readers.
Value random_value(std::mt19937_64& rng, int depth) {
  // pick(n) returns 0 to n-1 from the shared generator, so the order of calls fixes the tree for a
  // given seed.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
  // Past depth 4 only cases 0 to 5 are drawn, all of them scalars, so a tree has no container
  // deeper than level 4.
  switch (pick(depth > 4 ? 6 : 8)) {
    case 0:
      return Value();
    case 1:
      return Value(pick(2) == 0);
    case 2:
      return Value(static_cast<unsigned long long>(rng()));
    case 3:
      // Setting the top bit makes the value negative as a long long, so this case always yields an
      // i64.
      return Value(static_cast<long long>(rng() | (1ull << 63)));
    case 4: {
      // rng() >> 11 leaves at most 53 bits, so the double holds it exactly. Scaling by 2 to a
      // power from -150 to 49 spreads the values from tiny to large.
      double d = std::ldexp(static_cast<double>(rng() >> 11), pick(200) - 150);
      return Value(pick(2) == 0 ? d : -d);
    }
    case 5: {
      static const char* pieces[] = {"a",    "\"",   "\\", "\n",       "\x01",
                                     "\x1f", "\x7f", "/",  "\xC3\xA9", "\xF0\x9F\x98\x80",
                                     " ",    "key"};
      std::string s;
      // Up to five pieces. Multi-byte pieces are appended whole, so every string is valid UTF-8.
      for (int i = pick(6); i > 0; --i) s += pieces[pick(12)];
      return Value(std::move(s));
    }
    case 6: {
      Array a;
      for (int i = pick(5); i > 0; --i) a.push_back(random_value(rng, depth + 1));
      return Value(std::move(a));
    }
    default: {
      Object o;
      // Keys come from only eight names, so repeats are likely. insert replaces them, which keeps
      // the keys unique just as a parsed object would.
      for (int i = pick(5); i > 0; --i)
        o.insert("k" + std::to_string(pick(8)), random_value(rng, depth + 1));
      return Value(std::move(o));
    }
  }
}

TEST(Write, RandomTreesRoundTripThroughEveryWriter) {
  // A fixed seed, so the same 500 trees are checked on every run.
  std::mt19937_64 rng(20260305);
  for (int i = 0; i < 500; ++i) {
    const Value v = random_value(rng, 0);
    // pretty_size must predict the length of the indented text exactly.
    EXPECT_EQ(pretty_size(v), to_pretty(v).size());
    // Each text is read by both the bytes parser and the text parser, and each result must equal
    // the tree.
    for (const std::string& text : {to_compact(v), to_pretty(v)}) {
      auto bytes = parse_slice(text);
      ASSERT_TRUE(bytes.ok()) << text;
      EXPECT_EQ(*bytes, v) << text;
      auto str = parse_str(text);
      ASSERT_TRUE(str.ok()) << text;
      EXPECT_EQ(*str, v) << text;
    }
  }
}

}  // namespace
}  // namespace tarmel::json
