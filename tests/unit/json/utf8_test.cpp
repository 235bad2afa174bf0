// UTF-8 validation and the lossy conversion (one U+FFFD per maximal ill-formed subpart).

#include <gtest/gtest.h>

#include <string>

#include "json/utf8.hpp"

namespace tarmel::json {
namespace {

TEST(Utf8, Validation) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("plain ascii text longer than eight bytes"));
  EXPECT_TRUE(is_valid_utf8("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));
  EXPECT_FALSE(is_valid_utf8("abc\xE2\x82"));
  EXPECT_EQ(valid_utf8_prefix("abc\xE2\x82"), 3u);
}

TEST(Utf8, LossyConversionReplacesMaximalSubparts) {
  const std::string r(replacement_character);
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"ok \xC3\xA9", "ok \xC3\xA9"},
      {"\xFF", r},
      {"a\x80\x80z", "a" + r + r + "z"},
      {"\xE2\x82", r},  // truncated: one subpart
      {"\xE2\x82z", r + "z"},
      {"\xF0\x9F\x98", r},
      {"\xC0\xAF", r + r},          // C0 never starts a sequence
      {"\xED\xA0\x80", r + r + r},  // surrogate: ED then two stray bytes
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"\xE0\x80\x80", r + r + r},
      {"\xF1\x80\x80\xE1\x80\xC2", r + r + r},  // the Unicode standard's example
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_utf8_lossy(c.in), c.out);
    EXPECT_EQ(utf8_lossy_size(c.in), c.out.size());
    const Utf8LossyMeasure m = measure_utf8_lossy(c.in);
    EXPECT_EQ(m.size, c.out.size());
    EXPECT_EQ(m.valid, c.in == c.out) << c.in;  // "\xF0\x9F\x98": same size, not valid
  }
  std::string valid = "already valid \xC3\xA9";
  EXPECT_EQ(to_utf8_lossy(std::move(valid)), "already valid \xC3\xA9");
}

// Text made in steps as small as one byte equals the text made at once: a step never ends
// inside a sequence it began, and a run of stray continuation bytes is cut after three.
TEST(Utf8, LossyTextInStepsEqualsTheWhole) {
  const std::string bytes =
      "a\xF0\x9F\x98\x80\x80\x80\x80\x80\xE2\x82z\xC3\xA9\xF0\x9F\xED\xA0\x80\xF4\x90\x80";
  for (std::size_t step = 1; step <= 6; ++step) {
    std::string text;
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t stop = utf8_lossy_step_end(bytes, at, step);
      ASSERT_GT(stop, at);
      ASSERT_LE(stop, at + step + 3);
      append_utf8_lossy(text, std::string_view(bytes).substr(at, stop - at));
      at = stop;
    }
    EXPECT_EQ(text, to_utf8_lossy(bytes)) << step;
  }
}

TEST(Utf8, AppendsScalarValues) {
  std::string s;
  append_utf8(s, U'A');
  append_utf8(s, 0xE9);
  append_utf8(s, 0x20AC);
  append_utf8(s, 0x1F600);
  append_utf8(s, 0xD800);
  EXPECT_EQ(s, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tarmel::json
