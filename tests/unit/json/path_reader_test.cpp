// The path reader against the tree parser: the same documents fail the same way wherever the
// fault sits (passed over, on a path's way, inside a value found), and a value found is the
// value the tree holds there.

#include "json/path_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "json/compact_text.hpp"
#include "json/parse.hpp"
#include "json/path_shapes.hpp"
#include "json/utf8.hpp"
#include "json/write.hpp"

namespace tarmel::json {
namespace {

PathStep key(std::string k) {
  return {std::move(k), std::nullopt};
}
PathStep at(std::uint64_t n) {
  return {std::nullopt, ArrayIndex{n, false}};
}
PathStep from_end(std::uint64_t n) {
  return {std::nullopt, ArrayIndex{n, true}};
}

// What one path finds in a document read as bytes: the value's compact text, "none", or the
// error.
std::string find(std::string_view doc, const Path& path) {
  const PathRead read = read_paths(doc, InputKind::bytes, std::span<const Path>(&path, 1));
  if (read.stop != PathRead::Stop::done) return "error: " + read.error.to_string();
  if (!read.found[0]) return "none";
  return compact_text(read.found[0]->json, InputKind::bytes).value_or("compact failed");
}

TEST(PathReader, FailsWhereTheTreeParserFails) {
  // Each fault sits in a value no path enters, on the path's way, in the found value and
  // after it; the paths are the member "a", its element 1 and the last element.
  const std::vector<std::string> faults = {"\"\xff\"",
                                           "\"\\uDC00\"",
                                           "\"\\uD800x\"",
                                           "\"\\q\"",
                                           "\"a\x01\"",
                                           "1e400",
                                           "-",
                                           "01",
                                           "1.",
                                           "tru",
                                           "[1,]",
                                           "{\"k\":1,}",
                                           "{\"k\" 1}",
                                           "{1:2}",
                                           "[1 2]",
                                           "\"abc",
                                           "nul",
                                           "x",
                                           "{\"\\uDC00\":1}",
                                           "{\"\xff\":1}",
                                           "[[[",
                                           "]",
                                           "\"\\u12\"",
                                           "-01",
                                           "123456789e999999",
                                           "1e-99999999999999"};
  const std::string deep_ok = std::string(126, '[') + std::string(126, ']');
  const std::string too_deep = std::string(127, '[') + std::string(127, ']');
  std::vector<std::string> docs;
  for (const std::string& f : faults) {
    docs.push_back("{\"b\":" + f + ",\"a\":[0,1,2]}");
    docs.push_back("{\"a\":[0," + f + ",2]}");
    docs.push_back("{\"a\":[0,[" + f + "],2]}");
    docs.push_back("{\"a\":[0,1,2]," + f + "}");
    docs.push_back("{\"a\":[0,1," + f + "]}");
    docs.push_back(f);
  }
  docs.insert(docs.end(), {"[" + deep_ok + "]", "[" + too_deep + "]", "{\"a\":" + too_deep + "}",
                           "{\"a\":[0,1,2]} x", "{\"a\":[0,1,2]}   ", " \n{\"a\":1}", "", "  "});
  const std::vector<Path> paths = {{key("a")}, {key("a"), at(1)}, {key("a"), from_end(1)}};
  for (const std::string& doc : docs) {
    for (const InputKind kind : {InputKind::bytes, InputKind::text}) {
      if (kind == InputKind::text && !is_valid_utf8(doc)) continue;
      const Result<Value> tree = kind == InputKind::bytes ? parse_slice(doc) : parse_str(doc);
      const PathRead read = read_paths(doc, kind, paths);
      ASSERT_EQ(read.stop == PathRead::Stop::done, tree.ok()) << doc;
      if (!tree.ok()) {
        EXPECT_EQ(read.error, tree.error()) << doc;
      }
    }
  }
}

TEST(PathReader, ValuesFoundAreTheTreesValues) {
  struct Case {
    std::string doc;
    Path path;
    std::string want;
  } cases[] = {
      {R"({"a":{"b":1}})", {}, R"({"a":{"b":1}})"},
      {R"({"a":{"b":1}})", {key("a"), key("b")}, "1"},
      // A repeated key: only its last member counts, on the way and at the end.
      {R"({"a":{"b":1},"a":{"c":2}})", {key("a"), key("b")}, "none"},
      {R"({"a":{"b":1},"a":{"c":2}})", {key("a")}, R"({"c":2})"},
      {R"({"a":1,"a":[5],"b":0})", {key("a"), at(0)}, "5"},
      {R"({"a":{"b":1,"b":2}})", {key("a"), key("b")}, "2"},
      {R"({"a":[{"x":1}],"a":5})", {key("a"), at(0), key("x")}, "none"},
      // Keys are compared decoded.
      {R"({"\u0061":7})", {key("a")}, "7"},
      {R"({"a\"b":7})", {key("a\"b")}, "7"},
      // Indices from the start and from the end, nested.
      {"[10,20,30]", {at(2)}, "30"},
      {"[10,20,30]", {at(3)}, "none"},
      {"[10,20,30]", {from_end(3)}, "10"},
      {"[10,20,30]", {from_end(4)}, "none"},
      {"[[1,[2,3]],[4,[5,6,7]]]", {from_end(1), from_end(1), from_end(2)}, "6"},
      {R"([{"a":[1,2]},{"a":[3,4],"a":[5]}])", {from_end(1), key("a"), from_end(1)}, "5"},
      {"[]", {from_end(1)}, "none"},
      // A step that allows a key and an index goes into either.
      {R"({"0":"obj"})", {PathStep{"0", ArrayIndex{0, false}}}, R"("obj")"},
      {R"(["arr"])", {PathStep{"0", ArrayIndex{0, false}}}, R"("arr")"},
      // Wrong kinds find nothing.
      {R"({"a":1})", {at(0)}, "none"},
      {R"([1])", {key("0")}, "none"},
      {R"("s")", {key("a")}, "none"},
      {R"({"a":null})", {key("a")}, "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(find(c.doc, c.path), c.want) << c.doc;
}

TEST(PathReader, CountedFromTheEndNearAndFar) {
  // Up to 64 from the end every element is a candidate; farther, the element is read again.
  std::string doc = "[";
  for (int i = 0; i < 200; ++i) doc += (i ? ",[" : "[") + std::to_string(i) + "]";
  doc += "]";
  for (const std::uint64_t n : {1, 64, 65, 150, 200}) {
    EXPECT_EQ(find(doc, {from_end(n), at(0)}), std::to_string(200 - n)) << n;
    EXPECT_EQ(find(doc, {from_end(n)}), "[" + std::to_string(200 - n) + "]") << n;
  }
  EXPECT_EQ(find(doc, {from_end(201)}), "none");
}

TEST(PathReader, AnElementFromTheEndIsItsOwnTextWithoutTheSpaceAround) {
  const std::string doc = " [ 1 ,\n\"a\" \t,{\"x\" : [2 , 3] }\r\n] ";
  const std::vector<Path> paths = {{from_end(1)}, {from_end(2)}, {from_end(3)}, {from_end(4)}};
  const PathRead read = read_paths(doc, InputKind::bytes, paths);
  ASSERT_EQ(read.stop, PathRead::Stop::done);
  ASSERT_TRUE(read.found[0] && read.found[1] && read.found[2]);
  EXPECT_EQ(read.found[0]->json, "{\"x\" : [2 , 3] }");
  EXPECT_EQ(read.found[0]->kind, FoundKind::object);
  EXPECT_EQ(read.found[1]->json, "\"a\"");
  EXPECT_EQ(read.found[1]->kind, FoundKind::string);
  EXPECT_EQ(read.found[2]->json, "1");
  EXPECT_EQ(read.found[2]->kind, FoundKind::number);
  EXPECT_FALSE(read.found[3]);
}

TEST(PathReader, SeveralPathsInOneWalk) {
  const std::string doc = R"({"a":{"b":[1,2],"c":"x"},"a":{"b":[3]},"d":true})";
  const std::vector<Path> paths = {{key("a"), key("b"), from_end(1)},
                                   {key("a"), key("c")},
                                   {key("a")},
                                   {key("d")},
                                   {key("a"), key("b"), from_end(1)}};
  const PathRead read = read_paths(doc, InputKind::bytes, paths);
  ASSERT_EQ(read.stop, PathRead::Stop::done);
  ASSERT_EQ(read.found.size(), 5u);
  EXPECT_EQ(read.found[0]->json, "3");
  EXPECT_FALSE(read.found[1]);
  EXPECT_EQ(read.found[2]->json, R"({"b":[3]})");
  EXPECT_EQ(read.found[2]->kind, FoundKind::object);
  EXPECT_EQ(read.found[3]->kind, FoundKind::boolean);
  EXPECT_EQ(read.found[4]->json, "3");
}

TEST(PathReader, ARulesValueDoesNotDependOnTheRulesBesideIt) {
  // A far step reads its element again once the array has ended, while the steps near the end
  // still hold the results they kept; an array with a near step inside that element must not
  // touch them. Each set of rules is read in its order and reversed.
  std::string items = R"({"items":[)";
  for (int i = 0; i < 100; ++i) {
    const std::string n = std::to_string(i);
    items += std::string(i ? "," : "") + R"({"id":)" + n + R"(,"children":[{"id":"c)" + n +
             R"(-0"},{"id":"c)" + n + R"(-1"}]})";
  }
  items += "]}";
  std::string zeros;
  for (int i = 0; i < 97; ++i) zeros += "0,";
  const std::string far_inner = R"([[{"x":"far-inner"}],0,)" + zeros + R"(["near-last"]])";
  const std::string k = R"({"k":[[{"x":"F"},0,0],)" + zeros + R"({"v":"N2"},{"v":"N1"}]})";
  const struct {
    const std::string& doc;
    std::vector<Path> paths;
    std::vector<std::string> want;
  } rows[] = {
      {items,
       {{key("items"), from_end(100), key("children"), from_end(1), key("id")},
        {key("items"), from_end(1), key("id")}},
       {R"("c0-1")", "99"}},
      {items,
       {{key("items"), from_end(70), key("children"), from_end(2), key("id")},
        {key("items"), from_end(2), key("children"), at(0), key("id")},
        {key("items"), from_end(1), key("id")}},
       {R"("c30-0")", R"("c98-0")", "99"}},
      // Near steps whose paths go on alike share their walk into each element.
      {items,
       {{key("items"), from_end(64), key("id")},
        {key("items"), from_end(1), key("id")},
        {key("items"), from_end(100), key("children"), from_end(1), key("id")},
        {key("items"), from_end(2), key("id")},
        {key("items"), from_end(3), key("children"), from_end(1), key("id")}},
       {"36", "99", R"("c0-1")", "98", R"("c97-1")"}},
      {far_inner,
       {{from_end(100), from_end(1), key("x")}, {from_end(1), at(0)}},
       {R"("far-inner")", R"("near-last")"}},
      {k,
       {{key("k"), from_end(100), from_end(3), key("x")},
        {key("k"), from_end(2), key("v")},
        {key("k"), from_end(1), key("v")}},
       {R"("F")", R"("N2")", R"("N1")"}},
  };
  for (const auto& row : rows) {
    const Result<Value> tree = parse_slice(row.doc);
    ASSERT_TRUE(tree.ok());
    for (const bool reversed : {false, true}) {
      std::vector<Path> paths = row.paths;
      std::vector<std::string> want = row.want;
      if (reversed) {
        std::reverse(paths.begin(), paths.end());
        std::reverse(want.begin(), want.end());
      }
      const PathRead read = read_paths(row.doc, InputKind::bytes, paths);
      ASSERT_EQ(read.stop, PathRead::Stop::done);
      for (std::size_t i = 0; i < paths.size(); ++i) {
        ASSERT_TRUE(read.found[i]) << want[i];
        const std::optional<std::string> got = compact_text(read.found[i]->json, InputKind::bytes);
        EXPECT_EQ(got, want[i]) << "reversed " << reversed;
        EXPECT_EQ(got, tree_value(*tree, paths[i])) << "reversed " << reversed;
      }
    }
  }
}

TEST(CompactText, TheTreesCompactText) {
  const std::string docs[] = {
      R"( { "a" : [ 1 , -2 , 1.50 , 1e2 , -0 , 1E-2 , 18446744073709551616 ] } )",
      R"({"s":"\u00e9\/\ud83d\ude00\u0001\"\\","t":"\b\f\n\r\t"})",
      // Repeated keys: the last value at the first place, at every level and in every group.
      R"({"a":1,"b":2,"a":3,"c":{"x":1,"y":2,"x":{"z":1,"z":2}},"b":[4],"a":5})",
      R"({"":0,"":1,"":2})",
      R"({"\u0061":1,"a":2})",
      R"([{"k":1,"k":2},{"k":3}])",
      "[]",
      "{}",
      "null",
      R"("just text")",
  };
  for (const std::string& doc : docs) {
    const Result<Value> tree = parse_slice(doc);
    ASSERT_TRUE(tree.ok()) << doc;
    EXPECT_EQ(compact_text(doc, InputKind::bytes), to_compact(*tree)) << doc;
  }
  EXPECT_EQ(string_text(R"("a\nb\u00e9")", InputKind::bytes), "a\nb\xC3\xA9");
  EXPECT_EQ(string_text("[1]", InputKind::bytes), std::nullopt);
  EXPECT_EQ(compact_text("[1,", InputKind::bytes), std::nullopt);
}

TEST(PathReader, ACancelEndsTheWalkAtItsNextQuestion) {
  std::string doc = "[";
  for (int i = 0; i < 400000; ++i) doc += R"({"":0},)";
  doc += "0]";
  int asked = 0;
  const CancelCheck cancel_at_third = [&asked] { return ++asked == 3; };
  const std::vector<Path> paths = {{from_end(1)}};
  const PathRead read = read_paths(doc, InputKind::bytes, paths, cancel_at_third);
  EXPECT_EQ(read.stop, PathRead::Stop::cancelled);
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(read.found.empty());

  asked = 0;
  EXPECT_EQ(compact_text(doc, InputKind::bytes, cancel_at_third), std::nullopt);
  EXPECT_EQ(asked, 3);

  // Without a cancel the same walk asks about once per stride.
  asked = 0;
  const CancelCheck never = [&asked] {
    ++asked;
    return false;
  };
  EXPECT_EQ(read_paths(doc, InputKind::bytes, paths, never).stop, PathRead::Stop::done);
  EXPECT_GE(asked, static_cast<int>(doc.size() / kCancelStride));
  EXPECT_LE(asked, static_cast<int>(2 * doc.size() / kCancelStride) + 2);
}

}  // namespace
}  // namespace tarmel::json
