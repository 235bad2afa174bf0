#include "curl/pretty_json.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/parse.hpp"
#include "json/write.hpp"

namespace tarmel::curl {
namespace {

// What the value tree gives: parse_str, then write_pretty.
std::optional<std::string> through_value_tree(std::string_view text) {
  json::Result<json::Value> v = json::parse_str(text);
  if (!v) return std::nullopt;
  std::string out;
  json::write_pretty(out, *v);
  return out;
}

TEST(PrettyJson, SameTextAsTheValueTree) {
  const std::string deep_ok = std::string(127, '[') + std::string(127, ']');
  const std::string too_deep = std::string(128, '[') + std::string(128, ']');
  for (const std::string& text : std::initializer_list<std::string>{
           "{\"a\":[1,true,null,{}],\"b\":{\"c\":[]},\"d\":\"x\\ty\\u00e9\\ud83d\\ude00\"}",
           " [ 1 , -2 , 0.5 , 1e2 , -0 , 1.0 , 12345678901234567890 , 123456789012345678901 ] ",
           "[1e-400, 1E+21, 0.10000000000000000001, -9223372036854775808]", "\"only a string\"",
           "42", "null", "[]", "{}", "[[],[{}],{\"x\":[[]]}]",
           "{\"a\":1,\"a\":2,\"b\":{\"a\":3,\"a\":[4]}}",
           "{\"k\":{\"k\":{\"k\":1}},\"j\":{\"k\":2}}", "{\"\\u0061\":1,\"a\":2}", deep_ok,
           // Not one JSON value.
           too_deep, "", "   ", "[1,]", "{\"a\" 1}", "[1] x", "1e400", "tru", "[\"\\x\"]",
           "{\"a\":1,}", "01", "'a'", "a=1&b=2"}) {
    EXPECT_EQ(pretty_json(text), through_value_tree(text)) << text;
  }
}

TEST(PrettyJson, LargeObjectWithARepeatedKey) {
  std::string text = "{";
  for (int i = 0; i < 200; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k7\":\"last\"}";
  const std::optional<std::string> pretty = pretty_json(text);
  ASSERT_TRUE(pretty);
  EXPECT_EQ(pretty, through_value_tree(text));
  EXPECT_NE(pretty->find("\"k7\": \"last\""), std::string::npos);
}

// The size is found before anything is written: a limit of exactly the indented size gives
// the same text, one byte less gives none and says the text is too large; a text that is not
// JSON is never too large, whatever the limit.
TEST(PrettyJson, LimitOnTheIndentedSize) {
  for (std::string_view text : {"{\"a\":[1,2.5,\"x\\n\"],\"b\":{}}", "[[[[1]]]]", "\"s\"", "-12",
                                "{\"a\":1,\"a\":{\"b\":[true,false]}}"}) {
    const std::optional<std::string> whole = pretty_json(text);
    ASSERT_TRUE(whole) << text;
    bool too_large = true;
    EXPECT_EQ(pretty_json(text, whole->size(), &too_large), whole) << text;
    EXPECT_FALSE(too_large) << text;
    EXPECT_EQ(pretty_json(text, whole->size() - 1, &too_large), std::nullopt) << text;
    EXPECT_TRUE(too_large) << text;
  }
  for (std::string_view text : {"[1,", "{\"a\":1,\"a\":}", "[1] 2", "x"}) {
    bool too_large = true;
    EXPECT_EQ(pretty_json(text, 0, &too_large), std::nullopt) << text;
    EXPECT_FALSE(too_large) << text;
  }
}

}  // namespace
}  // namespace tarmel::curl
