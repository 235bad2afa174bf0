/*
 * Checks the text helpers against fixed cases: ASCII-only case mapping and comparison that leave
 * other bytes as they are, lowercase hex, and base64 whose encoding and decoding round-trip each
 * table entry and whose decoder refuses any form other than the canonical padded one.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

namespace tarmel {
namespace {

TEST(Text, AsciiCase) {
  EXPECT_EQ(ascii_lower("AbC-É"), "abc-É");
  EXPECT_EQ(ascii_upper("get é"), "GET é");
  EXPECT_TRUE(eq_ignore_ascii_case("Content-Type", "content-type"));
  EXPECT_FALSE(eq_ignore_ascii_case("content-type ", "content-type"));
  EXPECT_FALSE(eq_ignore_ascii_case("É", "é"));
  EXPECT_TRUE(starts_with_ignore_ascii_case("LOCALHOST:8080", "localhost"));
  EXPECT_FALSE(starts_with_ignore_ascii_case("local", "localhost"));
}

TEST(Text, HexLower) {
  EXPECT_EQ(hex_lower(std::string_view("\x00\xAB\x7F", 3)), "00ab7f");
}

TEST(Text, Base64RoundTripTable) {
  struct Case {
    const char* plain;
    const char* encoded;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"u:", "dTo="},
      {"user:pa ss", "dXNlcjpwYSBzcw=="},
      {"\xFF\xFE\xFD", "//79"},
      {"\xFB\xEF", "++8="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.plain), c.encoded);
    auto back = base64_decode(c.encoded);
    ASSERT_TRUE(back.has_value()) << c.encoded;
    EXPECT_EQ(*back, c.plain);
  }
}

// Each input breaks one rule: missing or extra padding, nonzero unused bits before the padding
// ("Zh==", "Zm9="), a newline or space, data after padding, or a character outside the standard
// alphabet.
TEST(Text, Base64RejectsNonCanonicalInput) {
  for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Z===", "====", "Zm9v\n", "Zm 9v",
                          "Zg==Zg==", "Zm-v", "Zm_v", "!!!!"}) {
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace tarmel
