#include "base/unicode.hpp"

#include <gtest/gtest.h>

#include "base/slug.hpp"

namespace tarmel {
namespace {

TEST(Unicode, WhiteSpaceIsExactlyThe25CodePoints) {
  std::u32string expected =
      U"\t\n\v\f\r \u0085\u00A0\u1680\u2000\u2001\u2002\u2003\u2004"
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
      {"ΟΔΟΣ", "οδος"},  // final sigma at the end of the word
      {"ΣΑΣ ΣΑΣ", "σας σας"},
      {"İstanbul", "i\u0307stanbul"},  // dotted capital I keeps its dot, language-independent
      {"ISTANBUL", "istanbul"},        // no Turkish dotless i
      {"ÉCOLE Ü", "école ü"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower_full(c.in), c.out) << c.in;
  // Ill-formed bytes pass through untouched.
  EXPECT_EQ(to_lower_full(std::string_view("A\xC3"
                                           "B\xFF",
                                           4)),
            std::string_view("a\xC3"
                             "b\xFF",
                             4));
}

TEST(Unicode, AlphanumericClasses) {
  for (char32_t c : {U'a', U'Z', U'é', U'ß', U'Ж', U'中', U'5', U'٣', U'Ⅻ', U'½', U'²', U'\u0345'})
    EXPECT_TRUE(is_alphanumeric(c)) << std::hex << static_cast<unsigned>(c);
  for (char32_t c : {U' ', U'-', U'_', U'!', U'€', U'😀', U'\u0301', U'\u200D'})
    EXPECT_FALSE(is_alphanumeric(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(Unicode, Utf8DecodeGivesMaximalSubparts) {
  struct Case {
    const char* bytes;
    char32_t value;
    std::size_t length;
    bool valid;
  } cases[] = {
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
      {"\xEF\xBF\xBD", 0xFFFD, 3, true},   // a real U+FFFD
      {"\xED\xA0\x80", 0xFFFD, 1, false},  // surrogate: ED then A0 is out of range
      {"\xC0\xAF", 0xFFFD, 1, false},      // overlong lead byte
      {"\xE2\x82", 0xFFFD, 2, false},      // cut short: one replacement for both bytes
      {"\xF0\x9F\x98x", 0xFFFD, 3, false},
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false},  // above U+10FFFF
      {"\x80", 0xFFFD, 1, false},
  };
  for (const auto& c : cases) {
    Utf8Char ch = decode_utf8(c.bytes, 0);
    EXPECT_EQ(ch.value, c.value) << c.bytes;
    EXPECT_EQ(ch.length, c.length) << c.bytes;
    EXPECT_EQ(ch.valid, c.valid) << c.bytes;
  }
  std::string s;
  for (char32_t c : {U'a', U'é', U'€', U'\U0001F600'}) append_utf8(s, c);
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

namespace tarmel {
namespace {

// A long name is cut to fit the file system's 255 bytes with its extension, never inside a
// character and never leaving a dash before the extension; a short one is kept whole.
TEST(Slug, ExportFileNameFitsTheFileSystem) {
  const std::string ext = ".postman_collection.json";
  EXPECT_EQ(export_file_name("Orders API", "collection", ext), "Orders-API" + ext);
  std::string wide;  // 300 characters of two bytes each
  for (int i = 0; i < 300; ++i) wide += "é";
  for (std::size_t lead = 0; lead < 3; ++lead) {
    const std::string name = std::string(lead, 'a') + wide;
    const std::string out = export_file_name(name, "collection", ext);
    EXPECT_LE(out.size(), kMaxFileNameBytes);
    EXPECT_GE(out.size(), kMaxFileNameBytes - 1);
    EXPECT_TRUE(out.ends_with(ext));
    const std::string stem = out.substr(0, out.size() - ext.size());
    EXPECT_EQ(stem, name.substr(0, stem.size())) << "cut at a character boundary";
  }
  const std::string dashes = std::string(250, 'x') + " " + std::string(40, 'y');
  EXPECT_EQ(export_file_name(dashes, "environment", ".env"), std::string(250, 'x') + ".env");
}

}  // namespace
}  // namespace tarmel
