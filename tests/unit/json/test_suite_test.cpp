// The JSON Parsing Test Suite: every y_ case is accepted, every n_ case refused, in text and
// bytes input; invalid UTF-8 written by hand.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "json/parse.hpp"

namespace tarmel::json {
namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(JsonTestSuite, AcceptsEveryYAndRefusesEveryNCase) {
  const std::filesystem::path dir = std::filesystem::path(TARMEL_TEST_DATA) / "json-test-suite";
  int accepted = 0;
  int refused = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".json") continue;
    const std::string input = slurp(entry.path());
    if (name.starts_with("y_")) {
      auto bytes = parse_slice(input);
      EXPECT_TRUE(bytes.ok()) << name << ": " << (bytes.ok() ? "" : bytes.error().to_string());
      EXPECT_TRUE(parse_str(input).ok()) << name;
      ++accepted;
    } else if (name.starts_with("n_")) {
      EXPECT_FALSE(parse_slice(input).ok()) << name;
      EXPECT_FALSE(parse_str(input).ok()) << name;
      ++refused;
    }
  }
  EXPECT_EQ(accepted, 95);
  EXPECT_EQ(refused, 176);
}

// The suite's cases whose bytes are not valid UTF-8, with their original bytes.
TEST(JsonTestSuite, RefusesInvalidUtf8OutsideStrings) {
  const char* cases[] = {
      "[a\xe5]",           "[\xff]",        "[123\xe5]",    "[1e1\xe5]",  "[0\xe5]", "[1e\xe5]",
      "{\"\xb9\":\"0\",}", "[\"\\u\xe5\"]", "[\"\\\xe5\"]", "\xef\xbb{}", "\xe5",    "\xe9",
  };
  for (const char* c : cases) {
    EXPECT_FALSE(parse_slice(c).ok()) << c;
    EXPECT_FALSE(parse_str(c).ok()) << c;
  }
}

// Strings that are not valid UTF-8 are refused in bytes input; text input is valid by
// construction and so is not checked again.
TEST(JsonTestSuite, BytesInputRefusesInvalidUtf8InStrings) {
  const char* cases[] = {
      "[\"\xff\"]",              // never a UTF-8 byte
      "[\"\x81\"]",              // lone continuation byte
      "[\"\xc0\xaf\"]",          // overlong
      "[\"\xe0\x80\xaf\"]",      // overlong, three bytes
      "[\"\xed\xa0\x80\"]",      // encoded surrogate
      "[\"\xf4\x90\x80\x80\"]",  // beyond U+10FFFF
      "[\"\xe6\x97\"]",          // truncated
      "[\"\xf0\x9f\x98\"]",      // truncated four-byte sequence
      "{\"\xe9\":1}",            // in a key
      "[\"abc\xe9\\n\"]",        // before an escape
  };
  for (const char* c : cases) {
    auto r = parse_slice(c);
    ASSERT_FALSE(r.ok()) << c;
    EXPECT_EQ(r.error().message, "invalid unicode code point") << c;
  }
  EXPECT_TRUE(parse_slice("[\"\xf0\x9f\x98\x80 \xc3\xa9 \xe2\x82\xac\"]").ok());
}

}  // namespace
}  // namespace tarmel::json
