#include "base/unicode.hpp"

#include <gtest/gtest.h>

#include "base/slug.hpp"

namespace tarmel {
namespace {

TEST(Unicode, WhiteSpaceIsExactlyThe25CodePoints) {
  std::u32string expected = U"\t\n\v\f\r \u0085\u00A0\u1680\u2000\u2001\u2002\u2003\u2004"
                            U"\u2005\u2006\u2007\u2008\u2009\u200A\u2028\u2029\u202F\u205F\u3000";
  int count = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (is_white_space(c)) {
      ++count;
      EXPECT_NE(expected.find(c), std::u32string::npos) << std::hex << static_cast<unsigned>(c);
    }
  }
  EXPECT_EQ(count, 25);
  // Not white space although isspace-like tables sometimes say so.
  for (char32_t c : {U'\u180E', U'\u200B', U'\uFEFF', U'\u001C', U'\u0000'}) {
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(Unicode, TrimTable) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {" a ", "a"},
      {"\t\n\v\f\ra b\r\n", "a b"},
      {"\u00A0x\u3000", "x"},
      {"\u2028\u2029\u202F\u205F\u1680\u0085 y \u200A\u2000", "y"},
      {"\u200Bz\u200B", "\u200Bz\u200B"},  // zero width space is not White_Space
      {"\uFEFFz", "\uFEFFz"},
      {"é ", "é"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
  EXPECT_EQ(trim_start("  a  "), "a  ");
  EXPECT_EQ(trim_end("  a  "), "  a");
  EXPECT_TRUE(is_blank(" \u3000\t"));
  EXPECT_FALSE(is_blank(" x "));
  // Invalid bytes at the ends are kept, never cut in half.
  EXPECT_EQ(trim(std::string_view(" \xC3 ")), "\xC3");
  EXPECT_EQ(trim(std::string_view(" \xA0 ")), "\xA0");
}

TEST(Unicode, FullLowerCase) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"ABC def", "abc def"},
      {"ΟΔΟΣ", "οδος"},              // final sigma at the end of the word
      {"ΣΑΣ ΣΑΣ", "σας σας"},
      {"İstanbul", "i\u0307stanbul"},  // dotted capital I keeps its dot, language-independent
      {"ISTANBUL", "istanbul"},        // no Turkish dotless i
      {"ÉCOLE Ü", "école ü"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower_full(c.in), c.out) << c.in;
}

TEST(Unicode, AlphanumericClasses) {
  for (char32_t c : {U'a', U'Z', U'é', U'ß', U'Ж', U'中', U'5', U'٣', U'Ⅻ', U'½', U'²', U'\u0345'})
    EXPECT_TRUE(is_alphanumeric(c)) << std::hex << static_cast<unsigned>(c);
  for (char32_t c : {U' ', U'-', U'_', U'!', U'€', U'😀', U'\u0301', U'\u200D'})
    EXPECT_FALSE(is_alphanumeric(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(Unicode, Utf8DecodeAndEncode) {
  std::size_t len = 0;
  EXPECT_EQ(decode_utf8_at("\xF0\x9F\x98\x80", 0, len), U'😀');
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(decode_utf8_at("\xED\xA0\x80", 0, len), 0xFFFDu);  // surrogate
  EXPECT_EQ(len, 1u);
  EXPECT_EQ(decode_utf8_at("\xC0\xAF", 0, len), 0xFFFDu);  // overlong
  EXPECT_EQ(decode_utf8_at("\xE2\x82", 0, len), 0xFFFDu);  // cut short
  std::string s;
  for (char32_t c : {U'a', U'é', U'€', U'😀'}) append_utf8(s, c);
  EXPECT_EQ(s, "aé€😀");
}

TEST(Slug, ExportFileSlugTable) {
  struct Case {
    const char* name;
    const char* slug;
  } cases[] = {
      {"Orders API 2024", "Orders-API-2024"},
      {"  Hello, World!!  ", "Hello-World"},
      {"Café", "Café"},
      {"-x-", "-x"},
      {"a - b", "a---b"},
      {"a_-_b", "a_-_b"},
      {"!!! ??", "collection"},
      {"", "collection"},
      {"--", "collection"},
      {"Tiếng Việt №5", "Tiếng-Việt-5"},
      {"x😀y", "x-y"},
      {"Ⅻ½", "Ⅻ½"},
  };
  for (const auto& c : cases) EXPECT_EQ(export_file_slug(c.name, "collection"), c.slug) << c.name;
}

}  // namespace
}  // namespace tarmel
