// Internally tagged records: a worked example shaped like a request's authorisation, read
// from the three inputs.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "json/parse.hpp"
#include "json/record.hpp"

namespace tagged {

// Where an api_key credential is added; EnumTraits below lists one spelling for each enumerator,
// in the same order.
enum class Location { header, query };
struct Bearer {
  std::string token;
};
struct Basic {
  std::string username;
  std::string password;
};
struct Key {
  std::string key;
  std::string value;
  // This is what add_to holds when the field is absent. The field is marked defaulted below, and
  // an api_key input without add_to is expected to read ok.
  Location add_to = Location::header;
};
using Auth = std::variant<std::monostate, Bearer, Basic, Key>;

}  // namespace tagged

namespace tarmel::json {

template <>
struct EnumTraits<tagged::Location> {
  // The spellings accepted for Location. Matching is exact, so "Query" is refused as an unknown
  // variant while "query" reads.
  static constexpr std::array<std::string_view, 2> names = {"header", "query"};
};
template <>
struct RecordTraits<tagged::Bearer> {
  // This text appears in positional length errors. For example, ["bearer"] fails with "invalid
  // length 0, expected struct variant AuthConfig::Bearer with 1 element".
  static constexpr std::string_view expecting = "struct variant AuthConfig::Bearer";
  // The object form reads fields by name. The positional form reads the same fields in this order
  // after the tag, so ["bearer","t"] sets token to t.
  static constexpr auto fields = json::fields(field<&tagged::Bearer::token>("token"));
};
template <>
struct RecordTraits<tagged::Basic> {
  static constexpr std::string_view expecting = "struct variant AuthConfig::Basic";
  // Positional input fills username then password, so ["basic","u"] stops one short and reports
  // "with 2 elements".
  static constexpr auto fields = json::fields(field<&tagged::Basic::username>("username"),
                                              field<&tagged::Basic::password>("password"));
};
template <>
struct RecordTraits<tagged::Key> {
  static constexpr std::string_view expecting = "struct variant AuthConfig::ApiKey";
  // The third field is defaulted, so the positional form takes two or three values after the tag.
  // ["api_key","k","v"] and ["api_key","k","v","query"] both read, while a fourth value gives
  // "expected 3 elements in sequence".
  static constexpr auto fields =
      json::fields(field<&tagged::Key::key>("key"), field<&tagged::Key::value>("value"),
                   field<&tagged::Key::add_to>("add_to", defaulted));
};

// The codec a model would write for such a type: read the tag and the kept content, then the
// variant from the content.
template <>
struct Codec<tagged::Auth> {
  // These are the tag spellings, indexed by the number read_tagged reports. The switch in variant
  // relies on 1, 2 and 3 being bearer, basic and api_key, and 0 being none.
  static constexpr std::string_view variants[] = {"none", "bearer", "basic", "api_key"};
  // Holds the name used in "expected ..." messages, the tag key "type" (so a missing one reads
  // "missing field `type`"), and the spellings with their count of four.
  static constexpr TaggedSpec spec{"internally tagged enum AuthConfig", "type", variants, 4};

  // Shared by both read paths. In is the Reader or the ValueInput that found the tag, and content
  // is what read_tagged kept for the chosen variant.
  template <class In>
  static bool variant(In& in, std::size_t which, Value&& content, tagged::Auth& out) {
    // which comes from read_tagged. Every value other than 1, 2 or 3 falls to the unit case; here
    // that is 0, for none.
    switch (which) {
      case 1:
        // emplace switches out to the new alternative and returns a reference to it, so the fields
        // are read straight into the variant.
        return read_variant(in, std::move(content), out.emplace<tagged::Bearer>());
      case 2:
        return read_variant(in, std::move(content), out.emplace<tagged::Basic>());
      case 3:
        return read_variant(in, std::move(content), out.emplace<tagged::Key>());
      default:
        out.emplace<std::monostate>();
        // A unit variant accepts leftover object fields, so
        // {"type":"none","token":"x","token":"y"} reads ok. It refuses positional extras:
        // ["none",1] fails with "expected 0 elements in sequence".
        return read_unit_variant(in, std::move(content));
    }
  }
  // This is the text and bytes path (read_str, read_slice). The variant is not known until the tag
  // is found, so the other fields are kept as a Value and read afterwards. That is why
  // {"token":"t","type":"bearer"} reads ok.
  static bool read(Reader& r, tagged::Auth& out) {
    std::size_t which = 0;
    Value content;
    // && stops at a tag error, so variant never runs and out is not touched by this call when the
    // tag is missing or unknown.
    return read_tagged(r, spec, which, content) && variant(r, which, std::move(content), out);
  }
  // This is the parsed-tree path (read_value). The steps are the same, but v is already a Value,
  // so errors carry no line and column.
  static bool read(ValueInput& in, Value&& v, tagged::Auth& out) {
    std::size_t which = 0;
    Value content;
    return read_tagged(in, std::move(v), spec, which, content) &&
           variant(in, which, std::move(content), out);
  }
};

namespace {

using tagged::Auth;

// Turns a result into "ok" or its error text, so the outcomes of the three readers compare as
// plain strings.
template <class T>
std::string outcome(const Result<T>& r) {
  return r.ok() ? "ok" : r.error().to_string();
}

// The third input: the text is parsed into a Value first, then Auth is read from the tree.
std::string from_value(std::string_view json) {
  auto v = parse_str(json);
  if (!v.ok()) return "parse: " + v.error().to_string();
  return outcome(read_value<Auth>(std::move(*v)));
}

// One input, plus the outcome expected from the streaming readers (text, with position) and from
// the value path (value, without position).
struct Case {
  std::string json;
  std::string text;
  std::string value;
};

TEST(Tagged, ErrorsAcrossTheThreeInputs) {
  // The shared tail of every unknown-variant message, listing the spellings in spec order.
  const std::string four = "expected one of `none`, `bearer`, `basic`, `api_key`";
  // Duplicates differ between inputs. The streaming readers report "duplicate field", while the
  // value path gets an object whose later value has already replaced the earlier one, so it reads
  // ok. Columns count from 1; "null" fails at column 4, its last character.
  const Case cases[] = {
      {R"({"type":"bearer","token":"t"})", "ok", "ok"},
      {R"({"token":"t","type":"bearer"})", "ok", "ok"},
      {R"({"type":"none","token":"x","token":"y"})", "ok", "ok"},
      {R"({"type":"bearer"})", "missing field `token` at line 1 column 17",
       "missing field `token`"},
      {R"({"type":"basic"})", "missing field `username` at line 1 column 16",
       "missing field `username`"},
      {R"({"token":"t"})", "missing field `type` at line 1 column 13", "missing field `type`"},
      {R"({"type":"bearer","type":"bearer","token":"t"})",
       "duplicate field `type` at line 1 column 23", "ok"},
      {R"({"type":"bearer","token":"a","token":"b"})",
       "duplicate field `token` at line 1 column 41", "ok"},
      {R"({"token":1,"type":"Bearer"})",
       "unknown variant `Bearer`, " + four + " at line 1 column 26",
       "unknown variant `Bearer`, " + four},
      {R"({"type":1})", "invalid type: integer `1`, expected variant identifier at line 1 column 9",
       "invalid type: integer `1`, expected variant identifier"},
      {R"({"type":null})", "invalid type: null, expected variant identifier at line 1 column 12",
       "invalid type: null, expected variant identifier"},
      {"null", "invalid type: null, expected internally tagged enum AuthConfig at line 1 column 4",
       "invalid type: null, expected internally tagged enum AuthConfig"},
      {R"({"type":"bearer","token":null})",
       "invalid type: null, expected a string at line 1 column 30",
       "invalid type: null, expected a string"},
      {R"({"type":"bearer","token":"t","x":[}})", "expected value at line 1 column 35",
       "parse: expected value at line 1 column 35"},
      // the location held inside, read from kept content
      {R"({"type":"api_key","key":"k","value":"v"})", "ok", "ok"},
      {R"({"type":"api_key","key":"k","value":"v","add_to":{"query":null}})", "ok", "ok"},
      {R"({"type":"api_key","key":"k","value":"v","add_to":{"query":{}}})", "ok", "ok"},
      {R"({"type":"api_key","key":"k","value":"v","add_to":{}})",
       "invalid value: map, expected map with a single key at line 1 column 52",
       "invalid value: map, expected map with a single key"},
      {R"({"type":"api_key","key":"k","value":"v","add_to":{"query":null,"query":null}})",
       "invalid value: map, expected map with a single key at line 1 column 77", "ok"},
      {R"({"type":"api_key","key":"k","value":"v","add_to":null})",
       "invalid type: null, expected string or map at line 1 column 54",
       "invalid type: null, expected string or map"},
      {R"({"type":"api_key","key":"k","value":"v","add_to":"Query"})",
       "unknown variant `Query`, expected `header` or `query` at line 1 column 57",
       "unknown variant `Query`, expected `header` or `query`"},
      {R"({"type":"api_key","key":"k","value":"v","add_to":{"query":1}})",
       "invalid type: integer `1`, expected unit at line 1 column 61",
       "invalid type: integer `1`, expected unit"},
      {R"({"type":"api_key","key":"k","value":"v","add_to":{"side":1}})",
       "unknown variant `side`, expected `header` or `query` at line 1 column 60",
       "unknown variant `side`, expected `header` or `query`"},
      // positional form
      {R"(["bearer","t"])", "ok", "ok"},
      {R"(["none"])", "ok", "ok"},
      {R"(["api_key","k","v"])", "ok", "ok"},
      {R"(["api_key","k","v","query"])", "ok", "ok"},
      {"[]", "missing field `type` at line 1 column 2", "missing field `type`"},
      {"[1]", "invalid type: integer `1`, expected variant identifier at line 1 column 2",
       "invalid type: integer `1`, expected variant identifier"},
      {R"(["bearer"])",
       "invalid length 0, expected struct variant AuthConfig::Bearer with 1 element at line 1 "
       "column 10",
       "invalid length 0, expected struct variant AuthConfig::Bearer with 1 element"},
      {R"(["basic","u"])",
       "invalid length 1, expected struct variant AuthConfig::Basic with 2 elements at line 1 "
       "column 13",
       "invalid length 1, expected struct variant AuthConfig::Basic with 2 elements"},
      {R"(["bearer","t","u"])",
       "invalid length 2, expected 1 element in sequence at line 1 column 18",
       "invalid length 2, expected 1 element in sequence"},
      {R"(["none",1])", "invalid length 1, expected 0 elements in sequence at line 1 column 10",
       "invalid length 1, expected 0 elements in sequence"},
      {R"(["api_key","k","v","query","x"])",
       "invalid length 4, expected 3 elements in sequence at line 1 column 31",
       "invalid length 4, expected 3 elements in sequence"},
  };
  // Every input goes through all three readers, and << c.json names the input when one of them
  // disagrees.
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(read_str<Auth>(c.json)), c.text) << c.json;
    EXPECT_EQ(outcome(read_slice<Auth>(c.json)), c.text) << c.json;
    EXPECT_EQ(from_value(c.json), c.value) << c.json;
  }
}

TEST(Tagged, ReadsTheVariantsFields) {
  // Fields come before and after the tag, and the unknown field x holding an array is skipped.
  auto k = read_slice<Auth>(R"({"add_to":"query","value":"v","type":"api_key","key":"k","x":[1]})");
  ASSERT_TRUE(k.ok());
  const auto& key = std::get<tagged::Key>(*k);
  EXPECT_EQ(key.key, "k");
  EXPECT_EQ(key.value, "v");
  EXPECT_EQ(key.add_to, tagged::Location::query);
  // The positional form read from a parsed tree; the values after the tag fill username, then
  // password.
  auto b = read_value<Auth>(*parse_str(R"(["basic","u","p"])"));
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(std::get<tagged::Basic>(*b).password, "p");
}

// 126 levels of arrays under the object still read. Column 146 is the 127th opening bracket: the
// prefix {"type":"none","x": is 19 characters, and 19 + 127 = 146.
TEST(Tagged, KeptContentCountsNestingLevels) {
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_EQ(outcome(read_slice<Auth>(R"({"type":"none","x":)" + nested(126) + "}")), "ok");
  EXPECT_EQ(outcome(read_slice<Auth>(R"({"type":"none","x":)" + nested(127) + "}")),
            "recursion limit exceeded at line 1 column 146");
}

}  // namespace
}  // namespace tarmel::json
