#include "url/form_urlencoded.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarmel::url {
namespace {

TEST(FormUrlencoded, ByteSerializerTable) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"AZaz09", "AZaz09"},
      {"a b", "a+b"},
      {"a+b", "a%2Bb"},
      {"a&b=c", "a%26b%3Dc"},
      {"*-._", "*-._"},
      {"~!'()", "%7E%21%27%28%29"},
      {"é", "%C3%A9"},
      {"€😀", "%E2%82%AC%F0%9F%98%80"},
      {"%", "%25"},
      {std::string("\0\x1f\x7f", 3), "%00%1F%7F"},
      {"/?#[]@", "%2F%3F%23%5B%5D%40"},
      {"{{id}}", "%7B%7Bid%7D%7D"},
  };
  for (const auto& c : cases) EXPECT_EQ(form_urlencode(c.in), c.out) << c.in;
}

TEST(FormUrlencoded, SerializePairs) {
  const std::vector<QueryPair> pairs = {{"a", "1"}, {"b", "x y"}, {"", ""}, {"k&", "=v"}};
  EXPECT_EQ(form_urlencoded_serialize(pairs), "a=1&b=x+y&=&k%26=%3Dv");
  EXPECT_EQ(form_urlencoded_serialize({}), "");
}

TEST(FormUrlencoded, ParseTable) {
  struct Case {
    std::string in;
    std::vector<QueryPair> out;
  } cases[] = {
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"&&a=1&&", {{"a", "1"}}},
      {"", {}},
      {"a", {{"a", ""}}},
      {"a=", {{"a", ""}}},
      {"=b", {{"", "b"}}},
      {"=", {{"", ""}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"a+b=c+d", {{"a b", "c d"}}},
      {"a%20b=%2B", {{"a b", "+"}}},
      {"%zz=%4", {{"%zz", "%4"}}},
      {"%C3%A9=%E2%82%AC", {{"é", "€"}}},
      {"%FF=%C3", {{"\uFFFD", "\uFFFD"}}},
      {"%E2%82=x", {{"\uFFFD", "x"}}},
      {"a=%F0%9F%98%80", {{"a", "😀"}}},
      {"q=a+b%26c#frag", {{"q", "a b&c#frag"}}},
      {"%00=%0a", {{std::string(1, '\0'), "\n"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(form_urlencoded_parse(c.in), c.out) << c.in;
}

TEST(FormUrlencoded, PercentDecodeKeepsMalformedEscapes) {
  EXPECT_EQ(percent_decode("%41%4a%4A%"), "AJJ%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%g1%%41"), "%g1%A");
  EXPECT_EQ(percent_decode("a+b"), "a+b");
}

}  // namespace
}  // namespace tarmel::url
