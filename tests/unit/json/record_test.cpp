// The record toolkit on a small example record (required, defaulted, optional, list,
// enumeration and nested fields) across the three inputs: value tree, text and bytes.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "json/parse.hpp"
#include "json/record.hpp"

namespace sample {

// The name tables below map each enumerator to a string by position. An unknown-variant message
// lists all three Color names, while for the two Side names it uses "or" (see the Side case in the
// last test).
enum class Color { red, green, blue };
enum class Side { left, right };

// Inner is read from an object or a positional list; name is required, and port keeps 0 when
// absent.
struct Inner {
  std::string name;
  // A u16: out-of-range integers such as 70000 and -1 are "invalid value", while 1.5 and 1e2 are
  // floats and so "invalid type".
  std::uint16_t port = 0;
};

// The traits list the seven members in declaration order, which is also the order a positional
// list must follow.
struct Sample {
  std::string id;
  bool enabled = true;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  Color color = Color::red;
  Inner inner;
  // When count is missing, the filler in the traits sets it to 7, not this initializer's 0.
  std::uint64_t count = 0;
};

struct Holder {
  // Accepts any JSON value; its nesting still counts toward the depth limit, starting below
  // Holder's own object level.
  tarmel::json::Value any;
  Side side = Side::left;
};

}  // namespace sample

namespace tarmel::json {

// EnumTraits gives the accepted variant strings, indexed by enumerator order.
template <>
struct EnumTraits<sample::Color> {
  static constexpr std::array<std::string_view, 3> names = {"red", "green", "blue"};
};
template <>
struct EnumTraits<sample::Side> {
  static constexpr std::array<std::string_view, 2> names = {"left", "right"};
};

// expecting is the phrase used in type and length errors ("expected struct Inner"). fields pairs
// member pointers with keys: a field with no flag is required, defaulted keeps the member's
// initial value when absent, and optional also accepts null.
template <>
struct RecordTraits<sample::Inner> {
  static constexpr std::string_view expecting = "struct Inner";
  static constexpr auto fields = json::fields(field<&sample::Inner::name>("name"),
                                              field<&sample::Inner::port>("port", defaulted));
};

template <>
struct RecordTraits<sample::Sample> {
  static constexpr std::string_view expecting = "struct Sample";
  // For count, the trailing lambda supplies the default: the minimal read in the second test shows
  // count becomes 7 when its key is missing.
  static constexpr auto fields = json::fields(
      field<&sample::Sample::id>("id"), field<&sample::Sample::enabled>("enabled", defaulted),
      field<&sample::Sample::note>("note", optional),
      field<&sample::Sample::tags>("tags", defaulted),
      field<&sample::Sample::color>("color", defaulted), field<&sample::Sample::inner>("inner"),
      field<&sample::Sample::count>("count", defaulted, [](sample::Sample& s) { s.count = 7; }));
};

template <>
struct RecordTraits<sample::Holder> {
  static constexpr std::string_view expecting = "struct Holder";
  // Both members are defaulted, so an empty object is a valid Holder.
  static constexpr auto fields = json::fields(field<&sample::Holder::any>("any", defaulted),
                                              field<&sample::Holder::side>("side", defaulted));
};

namespace {

using sample::Color;
using sample::Sample;

// The outcome of one input kind: "ok" or the error text (with its position, if any).
template <class T>
std::string outcome(const Result<T>& r) {
  // Same shape as a plain parse result: "ok", or the error text.
  return r.ok() ? "ok" : r.error().to_string();
}

// Value-tree path: a text parse first, whose failures are prefixed "parse: " so the table can tell
// them from record errors, then read_value on the moved tree. Errors from the tree carry no
// position.
std::string from_value(std::string_view json) {
  auto v = parse_str(json);
  if (!v.ok()) return "parse: " + v.error().to_string();
  return outcome(read_value<Sample>(std::move(*v)));
}

// text is shared by read_str and read_slice, which must agree. value is what the tree path gives,
// and it can differ because the tree is built before any field is matched.
struct Case {
  std::string json;
  std::string text;   // text and bytes input
  std::string value;  // value-tree input
};

TEST(Record, ErrorsAcrossTheThreeInputs) {
  // Among the differences: streaming rejects a duplicate key, while the tree accepts it. Unknown
  // keys are skipped but must be well-formed. An enumeration is a string or a one-key object whose
  // value is null; streaming reports any other shape as "expected value" at its start, while the
  // tree names the type. In positional form, an eighth element is "trailing characters" when
  // streaming but "invalid length 8" from the tree.
  const Case cases[] = {
      // object form
      {R"({"id":"a","inner":{"name":"n"}})", "ok", "ok"},
      {"{}", "missing field `id` at line 1 column 2", "missing field `id`"},
      {R"({"id":"a"} )", "missing field `inner` at line 1 column 10", "missing field `inner`"},
      {R"({"id":"a","id":"b","inner":{"name":"n"}})", "duplicate field `id` at line 1 column 14",
       "ok"},
      {R"({"id":"a","id" :"b"})", "duplicate field `id` at line 1 column 15",
       "missing field `inner`"},
      {R"({"x":1,"id":"a","x":[[{"y":null}]],"inner":{"name":"n"},"x":"z"})", "ok", "ok"},
      {R"({"id":"a","x":[1,}})", "expected value at line 1 column 18",
       "parse: expected value at line 1 column 18"},
      {R"({"id":"a","inner":{"name":"n"},"note":null})", "ok", "ok"},
      {R"({"id":"a","inner":{"name":"n"},"tags":null})",
       "invalid type: null, expected a sequence at line 1 column 42",
       "invalid type: null, expected a sequence"},
      {R"({"id":"a","inner":{"name":"n"},"enabled":null})",
       "invalid type: null, expected a boolean at line 1 column 45",
       "invalid type: null, expected a boolean"},
      {R"({"id":"a","inner":{"name":"n"},"enabled":1})",
       "invalid type: integer `1`, expected a boolean at line 1 column 42",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"id":5,"inner":{"name":"n"}})",
       "invalid type: integer `5`, expected a string at line 1 column 7",
       "invalid type: integer `5`, expected a string"},
      {R"({"id":"a","inner":{"name":"n"},"tags":[1]})",
       "invalid type: integer `1`, expected a string at line 1 column 40",
       "invalid type: integer `1`, expected a string"},
      {R"({"id":"a","inner":{"name":"n"},"tags":{}})",
       "invalid type: map, expected a sequence at line 1 column 38",
       "invalid type: map, expected a sequence"},
      {R"({"id":"a","inner":{"name":"n","port":70000}})",
       "invalid value: integer `70000`, expected u16 at line 1 column 42",
       "invalid value: integer `70000`, expected u16"},
      {R"({"id":"a","inner":{"name":"n","port":1.5}})",
       "invalid type: floating point `1.5`, expected u16 at line 1 column 40",
       "invalid type: floating point `1.5`, expected u16"},
      {R"({"id":"a","inner":{"name":"n","port":-1}})",
       "invalid value: integer `-1`, expected u16 at line 1 column 39",
       "invalid value: integer `-1`, expected u16"},
      {R"({"id":"a","inner":{"name":"n","port":1e2}})",
       "invalid type: floating point `100.0`, expected u16 at line 1 column 40",
       "invalid type: floating point `100.0`, expected u16"},
      {R"({"id":"a","inner":{"name":"n"},"count":-0})",
       "invalid type: floating point `-0.0`, expected u64 at line 1 column 41",
       "invalid type: floating point `-0.0`, expected u64"},
      {R"({"id":"a","inner":{"name":"n"},"count":"5"})",
       "invalid type: string \"5\", expected u64 at line 1 column 42",
       "invalid type: string \"5\", expected u64"},
      {R"({"id":"a","inner":{}})", "missing field `name` at line 1 column 20",
       "missing field `name`"},
      {"null", "invalid type: null, expected struct Sample at line 1 column 4",
       "invalid type: null, expected struct Sample"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample at line 1 column 3",
       "invalid type: string \"x\", expected struct Sample"},
      {"true", "invalid type: boolean `true`, expected struct Sample at line 1 column 4",
       "invalid type: boolean `true`, expected struct Sample"},
      {R"({"id":"a","inner":5})",
       "invalid type: integer `5`, expected struct Inner at line 1 column 19",
       "invalid type: integer `5`, expected struct Inner"},
      // enumerations
      {R"({"id":"a","inner":{"name":"n"},"color":"RED"})",
       "unknown variant `RED`, expected one of `red`, `green`, `blue` at line 1 column 44",
       "unknown variant `RED`, expected one of `red`, `green`, `blue`"},
      {R"({"id":"a","inner":{"name":"n"},"color":{"green":null}})", "ok", "ok"},
      {R"({"id":"a","inner":{"name":"n"},"color":{ "green" : null }})", "ok", "ok"},
      {R"({"id":"a","inner":{"name":"n"},"color":{"green":1}})",
       "invalid type: integer `1`, expected unit at line 1 column 49",
       "invalid type: integer `1`, expected unit"},
      {R"({"id":"a","inner":{"name":"n"},"color":{"green":{}}})",
       "invalid type: map, expected unit at line 1 column 48", "invalid type: map, expected unit"},
      {R"({"id":"a","inner":{"name":"n"},"color":{"pink":null}})",
       "unknown variant `pink`, expected one of `red`, `green`, `blue` at line 1 column 46",
       "unknown variant `pink`, expected one of `red`, `green`, `blue`"},
      {R"({"id":"a","inner":{"name":"n"},"color":{}})", "expected value at line 1 column 41",
       "invalid value: map, expected map with a single key"},
      {R"({"id":"a","inner":{"name":"n"},"color":{"green":null,"red":null}})",
       "expected value at line 1 column 52", "invalid value: map, expected map with a single key"},
      {R"({"id":"a","inner":{"name":"n"},"color":{1:null}})",
       "key must be a string at line 1 column 41",
       "parse: key must be a string at line 1 column 41"},
      {R"({"id":"a","inner":{"name":"n"},"color":{"green" null}})",
       "expected `:` at line 1 column 49", "parse: expected `:` at line 1 column 49"},
      {R"({"id":"a","inner":{"name":"n"},"color":null})", "expected value at line 1 column 40",
       "invalid type: null, expected string or map"},
      {R"({"id":"a","inner":{"name":"n"},"color":2})", "expected value at line 1 column 40",
       "invalid type: integer `2`, expected string or map"},
      {R"({"id":"a","inner":{"name":"n"},"color":{"green":null)",
       "EOF while parsing an object at line 1 column 52",
       "parse: EOF while parsing an object at line 1 column 52"},
      // positional form
      {"[]", "invalid length 0, expected struct Sample with 7 elements at line 1 column 2",
       "invalid length 0, expected struct Sample with 7 elements"},
      {R"(["a"])", "invalid length 2, expected struct Sample with 7 elements at line 1 column 5",
       "invalid length 2, expected struct Sample with 7 elements"},
      {R"(["a",false,null])",
       "invalid length 5, expected struct Sample with 7 elements at line 1 column 16",
       "invalid length 5, expected struct Sample with 7 elements"},
      {R"(["a",false,"n",["t"],"blue",{"name":"n"}])", "ok", "ok"},
      {R"(["a",false,null,[],"red",["n",8],1])", "ok", "ok"},
      {R"(["a",false,null,[],"red",["n"],1,2])", "trailing characters at line 1 column 34",
       "invalid length 8, expected fewer elements in array"},
      {R"(["a",false,null,[],"red",["n"],1,])", "trailing comma at line 1 column 34",
       "parse: trailing comma at line 1 column 34"},
      {R"(["a",false,null,[],"red",[],1])",
       "invalid length 0, expected struct Inner with 2 elements at line 1 column 27",
       "invalid length 0, expected struct Inner with 2 elements"},
      {R"(["a",null])", "invalid type: null, expected a boolean at line 1 column 9",
       "invalid type: null, expected a boolean"},
      {R"(["a" "b"])", "expected `,` or `]` at line 1 column 6",
       "parse: expected `,` or `]` at line 1 column 6"},
  };
  // Each row is checked through all three entry points.
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(read_str<Sample>(c.json)), c.text) << c.json;
    EXPECT_EQ(outcome(read_slice<Sample>(c.json)), c.text) << c.json;
    EXPECT_EQ(from_value(c.json), c.value) << c.json;
  }
}

TEST(Record, SettlesDefaultsAndReadsEveryField) {
  // The unary plus turns each captureless lambda into a function pointer, so the braced list has a
  // single element type to loop over.
  for (auto read :
       {+[](std::string_view j) { return read_str<Sample>(j); },
        +[](std::string_view j) { return read_slice<Sample>(j); },
        +[](std::string_view j) { return read_value<Sample>(std::move(*parse_str(j))); }}) {
    // Only the required fields are given, with inner in positional form; every other member takes
    // its default, and count takes 7 from its filler.
    auto minimal = read(R"({"id":"a","inner":["n"]})");
    ASSERT_TRUE(minimal.ok());
    EXPECT_EQ(minimal->id, "a");
    EXPECT_TRUE(minimal->enabled);
    EXPECT_FALSE(minimal->note.has_value());
    EXPECT_TRUE(minimal->tags.empty());
    EXPECT_EQ(minimal->color, Color::red);
    EXPECT_EQ(minimal->inner.name, "n");
    EXPECT_EQ(minimal->inner.port, 0);
    EXPECT_EQ(minimal->count, 7u);

    auto full = read(
        " {\"count\":18446744073709551615,\"inner\":{\"port\":65535,\"name\":\"m\"},"
        "\"color\":\"blue\",\"tags\":[\"x\",\"\\u00e9\"],\"note\":\"hi\",\"enabled\":false,"
        "\"id\":\"b\"}\n");
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(full->id, "b");
    EXPECT_FALSE(full->enabled);
    EXPECT_EQ(full->note, "hi");
    EXPECT_EQ(full->tags, (std::vector<std::string>{"x", "\xC3\xA9"}));
    EXPECT_EQ(full->color, Color::blue);
    EXPECT_EQ(full->inner.port, 65535);
    EXPECT_EQ(full->count, 18446744073709551615ull);
  }
}

// The value may be surrounded by space, tab, CR and LF, but any other byte after it is trailing
// characters. "{\"id\":\"a\",\"inner\":[\"n\"]}" is 24 bytes, so a second "{" is at column 25 and
// an x after a space is at 26.
TEST(Record, WholeDocumentsAcceptOnlyWhiteSpaceAfterTheValue) {
  EXPECT_EQ(outcome(read_slice<Sample>(" \t\r\n{\"id\":\"a\",\"inner\":[\"n\"]} \t\r\n")), "ok");
  EXPECT_EQ(outcome(read_slice<Sample>("{\"id\":\"a\",\"inner\":[\"n\"]} x")),
            "trailing characters at line 1 column 26");
  EXPECT_EQ(outcome(read_slice<Sample>("{\"id\":\"a\",\"inner\":[\"n\"]}{}")),
            "trailing characters at line 1 column 25");
  EXPECT_EQ(outcome(read_slice<Sample>("")), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(outcome(read_slice<Sample>("\xEF\xBB\xBF{}")), "expected value at line 1 column 1");
}

// The 10000 nested arrays under the unknown key "deep" are skipped with no limit. A value read
// into a field does count: Holder's object is level 1, so 127 brackets reach level 128. That fails
// at the 127th "[", column 7+127 = 134.
TEST(Record, UnknownKeysAreSkippedWithoutDepthLimitButRecordsCountLevels) {
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  EXPECT_EQ(outcome(read_slice<Sample>("{\"id\":\"a\",\"deep\":" + deep + ",\"inner\":[\"n\"]}")),
            "ok");
  // A Holder's object is one level, so its `any` value may nest 126 more.
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_EQ(outcome(read_slice<sample::Holder>("{\"any\":" + nested(126) + "}")), "ok");
  EXPECT_EQ(outcome(read_slice<sample::Holder>("{\"any\":" + nested(127) + "}")),
            "recursion limit exceeded at line 1 column 134");
  // Lists of records count their own levels.
  EXPECT_EQ(
      outcome(read_slice<std::vector<std::vector<Sample>>>("[[{\"id\":\"a\",\"inner\":[\"n\"]}]]")),
      "ok");
}

// Bytes input checks the strings it stores: the \xff in id's value is reported at column 9, the
// closing quote that follows it. Text input does not check it.
TEST(Record, BytesInputChecksUtf8OfStringsRead) {
  const std::string doc = "{\"id\":\"\xff\",\"inner\":[\"n\"]}";
  EXPECT_EQ(outcome(read_slice<Sample>(doc)), "invalid unicode code point at line 1 column 9");
  EXPECT_EQ(outcome(read_str<Sample>(doc)), "ok");
  // A value under an unknown key is skipped unread.
  EXPECT_EQ(outcome(read_slice<Sample>("{\"id\":\"a\",\"x\":\"\xff\",\"inner\":[\"n\"]}")), "ok");
}

// Elements of a record list may mix object and positional forms; the positional element has six
// entries and leaves count to its default.
TEST(Record, ValueTreeListsOfRecords) {
  auto v = parse_str(R"([{"id":"a","inner":["n"]},["b",true,null,[],"green",["m"]]])");
  ASSERT_TRUE(v.ok());
  auto list = read_value<std::vector<Sample>>(std::move(*v));
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].color, Color::green);
  // A failing element is reported without an index or position, just as the field error itself.
  auto bad =
      read_value<std::vector<Sample>>(*parse_str(R"([{"id":"a","inner":["n"]},{"id":"b"}])"));
  EXPECT_EQ(outcome(bad), "missing field `inner`");
  // Value() is null and is rejected as not a sequence.
  EXPECT_EQ(outcome(read_value<std::vector<Sample>>(Value())),
            "invalid type: null, expected a sequence");
}

// With two names, the choice reads "`left` or `right`"; the error is at column 12, the closing
// quote of "up".
TEST(Record, TwoMemberEnumerationsAndMaps) {
  EXPECT_EQ(outcome(read_slice<sample::Holder>(R"({"side":"up"})")),
            "unknown variant `up`, expected `left` or `right` at line 1 column 12");
  // Each map value may be in either form; on a repeated key the later value wins, so "a" ends up
  // as "z" and the map has two entries.
  auto m =
      read_slice<std::map<std::string, sample::Inner>>(R"({"a":["x"],"b":{"name":"y"},"a":["z"]})");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->size(), 2u);
  EXPECT_EQ(m->at("a").name, "z");
  // A null where the map should be is a map type error; a null map value fails as an Inner, at its
  // own column 9.
  EXPECT_EQ(outcome(read_slice<std::map<std::string, sample::Inner>>("null")),
            "invalid type: null, expected a map at line 1 column 4");
  EXPECT_EQ(outcome(read_slice<std::map<std::string, sample::Inner>>(R"({"a":null})")),
            "invalid type: null, expected struct Inner at line 1 column 9");
}

}  // namespace
}  // namespace tarmel::json
