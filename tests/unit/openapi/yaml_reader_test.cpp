#include "openapi/yaml_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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
      {"a: 1\n---\nb: 2\n",
       "a YAML stream with more than one document is not supported at line 2 column 1"},
      // The parser's own, with what it was reading and where that started.
      {"a: [1, 2\n",
       "did not find expected ',' or ']' at line 2 column 1 (while parsing a flow sequence at "
       "line 1 column 4)"},
      {"a: b: c\n", "mapping values are not allowed in this context at line 1 column 5"},
      {"a: 1\nb: *missing\n", "alias refers to an undefined anchor at line 2 column 4"},
      {"a: &x [1, *x]\n", "alias refers to a node that contains it at line 1 column 11"},
      {"x: 1\n? [1, 2]\n: v\n", "mapping keys must be scalars at line 2 column 3"},
      // Found by the reader of the bytes: its offset is told as line and column too.
      {"a: ok\nb: \x01\n", "control characters are not allowed at line 2 column 4"},
      {"a: \"\u00e9\"\nb: \xff\n", "invalid leading UTF-8 octet at line 2 column 4"},
      // A leading byte-order mark is no column of the text.
      {"\xEF\xBB\xBF"
       "a: [1, 2\n",
       "did not find expected ',' or ']' at line 2 column 1 (while parsing a flow sequence at "
       "line 1 column 4)"},
      // ... nor is one that starts a later line before the document.
      {"# c\n\xEF\xBB\xBF---\na: \x01\n", "control characters are not allowed at line 3 column 4"},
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
  // A tag's name may not run into a bracket: refused before anything nests.
  auto tagged = parse_yaml("x: !t" + brackets);
  ASSERT_FALSE(tagged.ok());
  EXPECT_EQ(tagged.error(),
            "did not find expected whitespace or line break at line 1 column 6 (while scanning a "
            "tag at line 1 column 4)");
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

std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  for (auto at = text.find(from); at != std::string_view::npos; at = text.find(from)) {
    out.append(text.substr(0, at)).append(to);
    text.remove_prefix(at + from.size());
  }
  return out.append(text);
}

// The examples in tests/data/yaml-1.2 (line-break characters in every scalar style, keys and
// comments, byte-order marks, anchor names, tabs as separation, empty keys), recorded with
// js-yaml. The reader reads YAML 1.1 where the two differ: U+0085, U+2028 and U+2029 are line
// breaks, as a line feed in their place (a folded separator stays itself); `?x` in a flow
// collection is an explicit key; the other 1.2 forms are refused with their place. Everything
// else (byte-order marks included) reads as js-yaml reads it.
TEST(YamlReader, ReadsTheExamplesAsOtherReadersDoOrAsYaml11) {
  std::ifstream in(std::string(TARMEL_TEST_DATA) + "/yaml-1.2/examples.json", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  auto fixture = json::parse_str(bytes.str());
  ASSERT_TRUE(fixture.ok());
  const auto* examples = fixture->get("examples");
  ASSERT_TRUE(examples && examples->as_array());
  ASSERT_GT(examples->as_array()->size(), 50u);
  const std::string_view refused_1_2_forms[] = {
      "an anchor with a dot",
      "an anchor with a colon",
      "an anchor with a slash",
      "an anchor of a CJK character",
      "tabs as separation (example 6.2)",
      "a tab after a sequence dash",
      "a tab after an explicit key's colon",
      "a tab after the indentation of a literal scalar",
      "completely empty flow nodes (example 7.3)",
      "implicit block mapping entries (example 8.18)",
      "an empty implicit key",
      "an empty key in a flow mapping",
  };
  // In a flow collection `?` before a letter starts an explicit key to YAML 1.1.
  const std::string_view misread_name = "question marks starting plain scalars in a flow sequence";
  const std::string_view misread_as = R"([{"x":null},{"y":null}])";
  std::size_t as_js_yaml = 0;
  for (const json::Value& row : *examples->as_array()) {
    const std::string name = *row.get("name")->as_string();
    const std::string& yaml = *row.get("yaml")->as_string();
    const std::string breaks =
        replaced(replaced(replaced(yaml, "\u0085", "\n"), "\u2028", "\n"), "\u2029", "\n");
    const json::Value* expected = row.get("js_yaml")->get("value");
    ASSERT_TRUE(expected) << name << ": js-yaml refused it";
    if (name == misread_name) {
      EXPECT_EQ(compact(yaml), misread_as);
    } else if (std::ranges::find(refused_1_2_forms, name) != std::end(refused_1_2_forms)) {
      const std::string read = compact(yaml);
      EXPECT_TRUE(read.starts_with("error: ") && read.find(" at line ") != std::string::npos)
          << name << ": " << read;
    } else if (breaks != yaml) {
      // A fold keeps a line or paragraph separator itself where a line feed gives a space.
      const std::string read = compact(yaml);
      EXPECT_EQ(replaced(replaced(read, "\u2028", " "), "\u2029", " "), compact(breaks)) << name;
      as_js_yaml += read == json::to_compact(*expected);
    } else {
      EXPECT_EQ(compact(yaml), json::to_compact(*expected)) << name;
      ++as_js_yaml;
    }
  }
  EXPECT_GE(as_js_yaml, 4u);  // the byte-order marks at least
}

// A one-line flow collection of any length is read whole.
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

// Long lines of every kind, then more keys: the document is read whole, every value as
// written, whatever came before the keys that end it.
TEST(YamlReader, LongLinesOfEveryKindAreReadWhole) {
  std::string commas(600, ',');
  std::string json_example = "{\"items\":[";
  for (int i = 0; i < 400; ++i) json_example += (i ? "," : "") + std::to_string(i);
  json_example += "]}";
  std::string quoted_single, single_value, flow = "[";
  for (int i = 0; i < 400; ++i) {
    quoted_single += "it''s ";
    single_value += "it's ";
  }
  for (int i = 0; i < 5000; ++i) flow += (i ? ", " : "") + std::string("x") + std::to_string(i);
  flow += "]";
  struct Case {
    std::string line;
    std::string_view key;
    std::string value;  // the key's value as compact JSON; empty: none
  };
  const Case cases[] = {
      {"long: a" + commas + "b", "long", "\"a" + commas + "b\""},
      {"long: |\n  " + json_example, "long", json::to_compact(json::Value(json_example + "\n"))},
      {"# " + std::string(3000, '#'), "", ""},
      {"long: '" + quoted_single + "'", "long", json::to_compact(json::Value(single_value))},
      {"long: \"" + std::string(3000, 'q') + "\\\"\"", "long",
       "\"" + std::string(3000, 'q') + "\\\"\""},
      {"long: " + flow, "long", ""},
  };
  for (const auto& c : cases) {
    std::string doc = "first: 1\n" + c.line + "\n";
    for (int i = 0; i < 20; ++i) doc += "p" + std::to_string(i) + ": " + std::to_string(i) + "\n";
    auto v = parse_yaml(doc);
    ASSERT_TRUE(v.ok()) << v.error();
    ASSERT_TRUE(v->as_object());
    EXPECT_EQ(v->as_object()->size(), 21u + !c.key.empty()) << c.line.substr(0, 40);
    EXPECT_EQ(json::to_compact(*v->get("p19")), "19");
    if (!c.value.empty()) {
      EXPECT_EQ(json::to_compact(*v->get(c.key)), c.value);
    }
  }

  std::string paths = "openapi: 3.0.0\npaths:\n";
  for (int i = 0; i < 40'000; ++i) {
    paths +=
        "  /p" + std::to_string(i) + ":\n    get:\n      summary: s" + std::to_string(i) + "\n";
  }
  paths += "components: {}\n";
  auto v = parse_yaml(paths);
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(v->get("paths")->as_object()->size(), 40'000u);
  EXPECT_TRUE(v->get("components"));
}

// Scalars as js-yaml reads them, every byte of them the text's own: folded lines around a
// more-indented one, a block indicator on its own line, an escaped line break, and a
// `%YAML 1.1` document with NEL (a line break to it).
TEST(YamlReader, ScalarTextIsTheDocumentsOwn) {
  struct Case {
    std::string_view yaml;
    std::string_view json;
  };
  const Case cases[] = {
      {"d: >-\n  a\n\n   b\n", R"({"d":"a\n\n b"})"},
      {"d: >\n  - one\n\n  - two\n\n      code\n  end\n",
       R"({"d":"- one\n- two\n\n    code\nend\n"})"},
      {"summary:\n  >-\n  List /p:\n    get:\n      x\nend: 1\n",
       R"({"summary":"List /p:\n  get:\n    x","end":1})"},
      {"a: \"one\\\n  two\"\nend: 1\n", R"({"a":"onetwo","end":1})"},
      {"%YAML 1.1\n---\na: 'x\u0085  y'\n# b: 'comment'\nb: 'c'\n", R"({"a":"x y","b":"c"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(compact(c.yaml), c.json) << c.yaml;
}

// A byte-order mark where a document may begin is no part of it, as in YAML 1.2: at the
// start, before a document marker after comment lines, after a document's end. Inside a
// document it is the text's.
TEST(YamlReader, ByteOrderMarksWhereADocumentMayBegin) {
#define BOM "\xEF\xBB\xBF"
  struct Case {
    std::string_view yaml;
    std::string_view json;
  };
  const Case cases[] = {
      {BOM "a: 1\n", R"({"a":1})"},
      {BOM "# c\n" BOM "---\na: 1\n", R"({"a":1})"},
      {"# c\n\n" BOM "--- [1]\n", "[1]"},
      {BOM BOM "%YAML 1.2\n---\na: 1\n", R"({"a":1})"},
      {"a: 1\n...\n" BOM "# c\n", R"({"a":1})"},
      {"a: \"x\n" BOM "y\"\n", "{\"a\":\"x " BOM "y\"}"},
  };
#undef BOM
  for (const auto& c : cases) EXPECT_EQ(compact(c.yaml), c.json) << c.yaml;
}

// `%TAG` directives are taken up to a small number; one more is refused where it stands.
TEST(YamlReader, TagDirectivesAreBounded) {
  std::string tags;
  for (std::size_t i = 0; i < kYamlMaxTagDirectives; ++i) {
    tags += "%TAG !t" + std::to_string(i) + "! tag:example.com," + std::to_string(i) + ":\n";
  }
  EXPECT_EQ(compact(tags + "--- !t3!x 5\n"), R"("5")");
  EXPECT_EQ(compact(tags + "%TAG !u! tag:u:\n--- 1\n"),
            "error: a YAML document may declare at most 16 %TAG directives at line 17 column 1");
  // libyaml ends lines at NEL too: a directive after one is counted as well.
  std::string nel_tags;
  for (int i = 0; i < 40'000; ++i) nel_tags += "%TAG !t" + std::to_string(i) + "! t:\u0085";
  auto v = parse_yaml(nel_tags + "--- 1\n");
  ASSERT_FALSE(v.ok());
  EXPECT_TRUE(v.error().starts_with("a YAML document may declare at most 16 %TAG directives"))
      << v.error();
}

TEST(YamlReader, EmptyStreamIsNull) {
  EXPECT_EQ(compact(""), "null");
  EXPECT_EQ(compact("# only a comment\n"), "null");
}

}  // namespace
}  // namespace tarmel::openapi
