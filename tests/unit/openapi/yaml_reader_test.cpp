#include "openapi/yaml_reader.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "json/parse.hpp"
#include "json/write.hpp"

namespace tarmel::openapi {
namespace {

std::string compact(std::string_view yaml) {
  auto v = parse_yaml(yaml);
  if (!v.ok()) return "error: " + v.error();
  return json::to_compact(*v);
}

TEST(YamlReader, PlainScalarsFollowTheCoreSchema) {
  struct Case {
    std::string_view scalar;
    std::string_view json;
  };
  const Case cases[] = {
      {"~", "null"},
      {"null", "null"},
      {"NULL", "null"},
      {"True", "true"},
      {"FALSE", "false"},
      {"yes", "\"yes\""},
      {"42", "42"},
      {"-7", "-7"},
      {"+5", "5"},
      {"0o17", "15"},
      {"0x1F", "31"},
      {"0b1", "\"0b1\""},
      {"1_000", "\"1_000\""},
      {"2.0", "2.0"},
      {"1.", "1.0"},
      {".5", "0.5"},
      {"1e3", "1000.0"},
      {"-1.5E-2", "-0.015"},
      {".inf", "null"},
      {"1.2.3", "\"1.2.3\""},
      {"2026-01-01", "\"2026-01-01\""},
      {"0x", "\"0x\""},
      {"18446744073709551616", "1.8446744073709552e19"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::to_compact(type_plain_scalar(c.scalar)), c.json) << c.scalar;
  }
  EXPECT_TRUE(type_plain_scalar(".inf").as_f64());
  EXPECT_TRUE(type_plain_scalar(".NaN").as_f64());
}

TEST(YamlReader, QuotedAndTaggedScalars) {
  EXPECT_EQ(compact("a: '12'\nb: \"true\"\nc: !!str 3\nd: !!int '4'\ne: |\n  x\n"),
            R"({"a":"12","b":"true","c":"3","d":4,"e":"x\n"})");
  // Every escape gives UTF-8 text, \N and \_ included.
  EXPECT_EQ(compact(R"(a: "x\Ny\_z\x85\L")"), "{\"a\":\"x\u0085y\u00A0z\u0085\u2028\"}");
  // An unquoted `swagger: 2.0` is a number.
  EXPECT_EQ(compact("swagger: 2.0"), R"({"swagger":2.0})");
}

TEST(YamlReader, KeepsMemberOrderAndKeysAsWritten) {
  EXPECT_EQ(compact("z: 1\na: 2\n200: ok\n1.0: f\nnull: n\nm: [1, {y: 2, b: 3}]\nempty:\n"),
            R"({"z":1,"a":2,"200":"ok","1.0":"f","null":"n","m":[1,{"y":2,"b":3}],"empty":null})");
}

TEST(YamlReader, AliasesExpandToCopies) {
  EXPECT_EQ(compact("a: &x {b: 1, c: [2]}\nd: *x\ne: &s text\nf: *s\n"),
            R"({"a":{"b":1,"c":[2]},"d":{"b":1,"c":[2]},"e":"text","f":"text"})");
}

// Anchored nodes are found where the tree holds them, not copied: an alias gives the node as
// it was anchored, whether its collection is still open or long closed, moved by later growth
// or replaced under a repeated key.
TEST(YamlReader, AliasesGiveTheAnchoredNode) {
  struct Case {
    std::string_view yaml;
    std::string_view json;
  };
  const Case cases[] = {
      {"[&a 1, 2, *a]", "[1,2,1]"},
      {"a: [&x [1, {b: 2}], 3]\nc: *x\nd: *x\n",
       R"({"a":[[1,{"b":2}],3],"c":[1,{"b":2}],"d":[1,{"b":2}]})"},
      // Anchors inside anchors, each referred to after the outer one closed.
      {"a: &o {i: &n [1]}\nb: *n\nc: *o\n", R"({"a":{"i":[1]},"b":[1],"c":{"i":[1]}})"},
      // A repeated key replaces the member: each alias still gives what its anchor named.
      {"a: &x 1\na: &y [2]\nb: *x\nc: *y\n", R"({"a":[2],"b":1,"c":[2]})"},
      {"k: &x {v: &i 1}\nk: 2\nr: [*x, *i]\n", R"({"k":2,"r":[{"v":1},1]})"},
      // ... also when only a node inside the replaced value is anchored: in a mapping, a
      // sequence item, two levels down, in a flow mapping.
      {"k: {v: &i AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA}\nk: 2\nr: *i\n",
       R"({"k":2,"r":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})"},
      {"k:\n  - &i [1, 2]\n  - 3\nk: 4\nr: *i\n", R"({"k":4,"r":[1,2]})"},
      {"k: {a: {v: &i x}}\nk: 2\nk: 3\nr: *i\n", R"({"k":3,"r":"x"})"},
      {"{k: {v: &i 1}, k: 2, r: *i}", R"({"k":2,"r":1})"},
      // An anchored key.
      {"&k name: 1\n*k : 2\n", R"({"name":2})"},
      // A name is bound where its anchor is written: given again inside the collection it
      // first named, an alias after both gives the inner node.
      {"[&b {v: &b x}, *b]", R"([{"v":"x"},"x"])"},
      {"[&b [&b y, *b], *b]", R"([["y","y"],"y"])"},
  };
  for (const auto& c : cases) EXPECT_EQ(compact(c.yaml), c.json) << c.yaml;

  // The anchored element's collection grows through many reallocations before the alias.
  std::string doc = "- &f first\n";
  for (int i = 0; i < 5000; ++i) doc += "- " + std::to_string(i) + "\n";
  doc += "- *f\n";
  auto v = parse_yaml(doc);
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(*v->as_array()->back().as_string(), "first");
}

// A repeated key replaces a member whose value holds anchored nodes: every alias after it
// still gives the node its anchor named, wherever inside the replaced value it stood.
TEST(YamlReader, AnchorsInsideAReplacedValueStayValid) {
  const std::string long_text(64, 'A');
  struct Case {
    std::string yaml;
    std::string json;
  };
  const Case cases[] = {
      {"k: {v: &i 1}\nk: 2\nr: *i\n", R"({"k":2,"r":1})"},
      {"k:\n  v: &i " + long_text + "\nk: 2\nr: *i\n", R"({"k":2,"r":")" + long_text + R"("})"},
      // In a sequence item of the replaced value.
      {"k: [{v: &i [1, 2]}, &j x]\nk: 2\nr: [*i, *j]\n", R"({"k":2,"r":[[1,2],"x"]})"},
      {"k:\n  - v: &i 1\nk: 2\nr: *i\n", R"({"k":2,"r":1})"},
      // Two levels deep, and inside a mapping that is itself still open.
      {"k: {a: {b: &i {c: 3}}}\nk: 2\nr: *i\n", R"({"k":2,"r":{"c":3}})"},
      {"o:\n  k: {v: &i s}\n  k: 2\n  p: *i\nr: *i\n", R"({"o":{"k":2,"p":"s"},"r":"s"})"},
      // In a flow mapping.
      {"{k: {v: &i 1}, k: 2, r: *i}", R"({"k":2,"r":1})"},
      // Replaced twice, by a value that itself refers to the first one.
      {"k: {v: &i 1}\nk: {w: &j [*i]}\nk: 3\nr: [*i, *j]\n", R"({"k":3,"r":[1,[1]]})"},
      {"k: {v: &i 1}\nk: [*i, *i]\n", R"({"k":[1,1]})"},
      // The replaced value anchored itself as well as inside.
      {"k: &o {v: &i 1}\nk: 2\nr: [*o, *i]\n", R"({"k":2,"r":[{"v":1},1]})"},
      // The anchor named again later: the alias gives the newer node.
      {"k: {v: &i 1}\nk: 2\nm: &i 5\nr: *i\n", R"({"k":2,"m":5,"r":5})"},
  };
  for (const auto& c : cases) EXPECT_EQ(compact(c.yaml), c.json) << c.yaml;
}

// Anchors cost nothing of the aliases' budget; every alias costs its node's size.
TEST(YamlReader, AnchorsAreFreeAndAliasesCountEachTime) {
  const std::string big(std::size_t{256} << 10, 's');
  std::string nested = "a:";
  for (int d = 0; d < 100; ++d) {
    nested += " &c" + std::to_string(d) + "\n" + std::string(2 + 2 * d, ' ') + "n:";
  }
  nested += " " + big + "\n";
  auto anchored = parse_yaml(nested);
  ASSERT_TRUE(anchored.ok()) << anchored.error();

  // 160 aliases of the 256 KiB chain: more than the budget allows.
  std::string aliased = nested + "r: [";
  for (int i = 0; i < 160; ++i) aliased += i ? ", *c0" : "*c0";
  aliased += "]\n";
  auto refused = parse_yaml(aliased);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("size limit"), std::string::npos) << refused.error();
}

// Every refusal says where the reader stopped, as line and column counted from 1.
TEST(YamlReader, RefusalsSayWhere) {
  struct Case {
    std::string_view yaml;
    std::string_view error;
  };
  const Case cases[] = {
      {"a: 1\n---\nb: 2\n", "a YAML stream with more than one document is not supported"},
      {"a: [1, 2\n", "flow sequence without a closing bracket at line 2 column 1"},
      {"a: b: c\n", "invalid nested block mapping on the same line at line 1 column 5"},
      // An alias is placed at its name, after the `*`.
      {"a: 1\nb: *missing\n", "alias refers to an undefined anchor at line 2 column 5"},
      {"a: &x [1, *x]\n", "alias refers to a node that contains it at line 1 column 12"},
      {"x: 1\n? [1, 2]\n: v\n", "mapping keys must be scalars at line 2 column 3"},
      {"a: !t[1]\n", "flow sequence with invalid extra closing bracket at line 1 column 8"},
      // Found by the reader of the bytes: its offset is told as line and column too.
      {"a: ok\nb: \x01\n", "control characters are not allowed at line 2 column 4"},
      {"a: \"\u00e9\"\nb: \xff\n", "invalid leading UTF-8 octet at line 2 column 4"},
      // A leading byte-order mark is no column of the text.
      {"\xEF\xBB\xBF"
       "a: [1, 2\n",
       "flow sequence without a closing bracket at line 2 column 1"},
      {"\xEF\xBB\xBF"
       "a: ok\nb: \x01\n",
       "control characters are not allowed at line 2 column 4"},
  };
  for (const auto& c : cases) {
    auto v = parse_yaml(c.yaml);
    ASSERT_FALSE(v.ok()) << c.yaml;
    EXPECT_EQ(v.error(), c.error);
  }
}

// A block scalar's indentation indicator counts from the node's parent, also after an anchor
// or a tag and in a compact sequence entry: the spaces past it are the text's own.
TEST(YamlReader, IndentationIndicatorKeepsLeadingSpaces) {
  struct Case {
    std::string_view yaml;
    std::string_view json;
  };
  const Case cases[] = {
      {"k:\n  - &a |1\n     four\n", R"({"k":["  four\n"]})"},
      {"k:\n  - !!str |1\n     four\n", R"({"k":["  four\n"]})"},
      {"k:\n  - &a !!str |2\n      six\n     five\n", R"({"k":["  six\n five\n"]})"},
      {"k:\n- &a >1\n   two\n   more\n", R"({"k":["  two\n  more\n"]})"},
      {"- &a |1-\n   two\n", R"(["  two"])"},
      {"- - &a |1\n     y\n", R"([["  y\n"]])"},
      {"k:\n  v: !!str |2+\n      x\n\n", R"({"k":{"v":"  x\n\n"}})"},
      {"k: &a |1\n   two\n", R"({"k":"  two\n"})"},
      // Without an indicator the first line sets the indentation.
      {"- &a |\n   three\n", R"(["three\n"])"},
  };
  for (const auto& c : cases) EXPECT_EQ(compact(c.yaml), c.json) << c.yaml;
}

TEST(YamlReader, AliasBombIsRefused) {
  // Nine levels of nine aliases: 9^9 copies if expanded.
  std::string doc = "l0: &l0 [\"" + std::string(64, 'x') + "\"]\n";
  for (int i = 1; i <= 9; ++i) {
    std::string prev = "*l" + std::to_string(i - 1);
    doc += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
    for (int j = 0; j < 9; ++j) doc += (j ? ", " : "") + prev;
    doc += "]\n";
  }
  auto v = parse_yaml(doc);
  ASSERT_FALSE(v.ok());
  EXPECT_NE(v.error().find("size limit"), std::string::npos) << v.error();
}

// Collections nested past the limit are refused at the one that opens the 128th level (the
// mappings and sequences around the brackets count), as the parser reports it, whatever comes
// before the brackets: the parser never reads on through megabytes of them.
TEST(YamlReader, DeepNestingIsRefusedWhereItPassesTheLimit) {
  const std::string brackets(std::size_t{2} << 20, '[');
  struct Case {
    std::string prefix;
    std::string_view error;
  };
  const Case cases[] = {
      {"", "the document nests deeper than 127 levels at line 1 column 128"},
      {"x: ", "the document nests deeper than 127 levels at line 1 column 130"},
      // A block scalar in a compact mapping of a sequence entry, then a flow collection.
      {"x:\n- a: |\n    t\n  b: ",
       "the document nests deeper than 127 levels at line 4 column 130"},
      // An anchor followed by a comma.
      {"x: [&a,", "the document nests deeper than 127 levels at line 1 column 133"},
      // A continuation line that starts with a quote.
      {"x: a\n  \"b\ny: ", "the document nests deeper than 127 levels at line 3 column 130"},
  };
  for (const auto& c : cases) {
    auto v = parse_yaml(c.prefix + brackets);
    ASSERT_FALSE(v.ok()) << c.prefix;
    EXPECT_EQ(v.error(), c.error) << c.prefix;
  }
  // The parser takes brackets right after a tag's name as part of the tag: nothing nests.
  auto tagged = parse_yaml("x: !t" + brackets);
  ASSERT_TRUE(tagged.ok()) << tagged.error();
  EXPECT_EQ(json::to_compact(*tagged), R"({"x":""})");
}

TEST(YamlReader, NestingIsBoundedAsInTheJsonReader) {
  const std::string many(200, '[');
  const std::string readable[] = {
      "a: see [docs\nb: x " + many + "\n",
      "d: |\n  " + many + "\n  more\n\n  " + many + "\ne: 1\n",
      "d:\n  - >-\n    " + many + "\n  - 2\n",
      "q: '" + many + "'\nr: \"\\\" " + many + "\"\ns: 'it''s " + many + "'\n",
      "# " + many + "\nk: v # " + many + "\n",
      "k: it's " + many + " [\n",
      "k: a:[" + many + "\n",
      std::string(127, '[') + std::string(127, ']'),
      "k: " + std::string(125, '[') + "{a: 1}" + std::string(125, ']'),
  };
  for (const std::string& text : readable) {
    auto r = parse_yaml(text);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error()) << "\n" << text;
  }
  std::string nested_keys = "a: ";
  std::string block_list;
  for (int i = 0; i < 200; ++i) nested_keys += "{b: ";
  for (int i = 0; i < 200; ++i) block_list += "- ";
  const std::string refused[] = {
      std::string(128, '[') + std::string(128, ']'),
      nested_keys,
      "--- " + many,
      "k: &a !t " + many,
      "k:\n  - [x, " + many,
      "\"k\": " + many,
      block_list + "x\n",
  };
  for (const std::string& text : refused) {
    auto r = parse_yaml(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_NE(r.error().find("the document nests deeper than 127 levels at line "),
              std::string::npos)
        << r.error();
  }
}

// The examples in tests/data/yaml-1.2 (line-break characters in every scalar style, keys and
// comments, byte-order marks, anchor names, tabs as separation, empty keys), read as js-yaml
// and the `yaml` package read them. They agree on every value but an empty key's name, which
// `yaml` gives as "" and js-yaml, like this reader, as "null"; js-yaml's is compared.
TEST(YamlReader, ReadsTheExamplesAsOtherReadersDo) {
  std::ifstream in(std::string(TARMEL_TEST_DATA) + "/yaml-1.2/examples.json", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  auto fixture = json::parse_str(bytes.str());
  ASSERT_TRUE(fixture.ok());
  const auto* examples = fixture->get("examples");
  ASSERT_TRUE(examples && examples->as_array());
  ASSERT_GT(examples->as_array()->size(), 50u);
  for (const json::Value& row : *examples->as_array()) {
    const std::string name = *row.get("name")->as_string();
    const json::Value* expected = row.get("js_yaml")->get("value");
    ASSERT_TRUE(expected) << name << ": js-yaml refused it";
    EXPECT_EQ(compact(*row.get("yaml")->as_string()), json::to_compact(*expected)) << name;
  }
}

// A one-line flow collection longer than the YAML 1.2 parser may look ahead over is read all
// the same (by libyaml), flat or nested, after other text.
TEST(YamlReader, LongOneLineFlowCollectionsRead) {
  std::string entries;
  for (int i = 0; i < 200'000; ++i) entries += "a, ";
  for (const std::string& text : {"k: v\nx: [" + entries + "a]\n", "x: [[" + entries + "a]]\n"}) {
    auto v = parse_yaml(text);
    ASSERT_TRUE(v.ok()) << v.error();
    const json::Value* x = v->get("x");
    ASSERT_TRUE(x && x->as_array());
    const auto* list = x->as_array()->size() == 1 ? (*x->as_array())[0].as_array() : x->as_array();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 200'001u);
  }
}

TEST(YamlReader, EmptyStreamIsNull) {
  EXPECT_EQ(compact(""), "null");
  EXPECT_EQ(compact("# only a comment\n"), "null");
}

}  // namespace
}  // namespace tarmel::openapi
