/*
 * Checks that Uuid reads every accepted spelling to one value and writes it back in one form, and
 * that each rejected spelling gives an exact error detail. Accepted spellings are upper or lower
 * case, hyphenated or 32 plain digits, braced, or after a `urn:uuid:` prefix in any case; the
 * output is the lower-case hyphenated form. Random version 4 values are checked for their version
 * and variant bits, for parsing back to themselves and for being distinct across 200 draws.
 * Ordering is checked to follow the bytes.
 */
#include "base/uuid.hpp"

#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

namespace tarmel {
namespace {

// The one text that every accepted form in the next test must write back as.
constexpr const char* kCanonical = "6ba7b810-9dad-41d1-80b4-00c04fd430c8";

TEST(Uuid, AcceptedFormsReadAsTheSameIdAndWriteLowerHyphenated) {
  const char* forms[] = {
      "6ba7b810-9dad-41d1-80b4-00c04fd430c8",
      "6BA7B810-9DAD-41D1-80B4-00C04FD430C8",
      "6ba7b8109dad41d180b400c04fd430c8",
      "6BA7B8109DAD41D180B400C04FD430C8",
      "{6ba7b810-9dad-41d1-80b4-00c04fd430c8}",
      "{6BA7B810-9dad-41D1-80b4-00C04FD430C8}",
      "urn:uuid:6ba7b810-9dad-41d1-80b4-00c04fd430c8",
      "URN:UUID:6BA7B810-9DAD-41D1-80B4-00C04FD430C8",
      "Urn:Uuid:6ba7b810-9dad-41d1-80b4-00c04fd430c8",
  };
  for (const char* f : forms) {
    auto r = Uuid::parse(f);
    ASSERT_TRUE(r.ok()) << f << ": " << r.error();
    EXPECT_EQ(r->to_string(), kCanonical) << f;
  }
}

// Character positions in the details count from 1, so `g` is flagged at 36 and a brace at 1.
// Braces and the urn prefix are accepted only around the hyphenated form, as the braced and
// prefixed simple forms fail on their first character. A text with no hyphens is measured against
// the simple format's 32 digits.
TEST(Uuid, RejectedFormsCarryADetail) {
  struct Case {
    const char* text;
    const char* detail;
  } cases[] = {
      {"", "invalid length: expected length 32 for simple format, found 0"},
      {"abc", "invalid length: expected length 32 for simple format, found 3"},
      {"6ba7b8109dad41d180b400c04fd430c",
       "invalid length: expected length 32 for simple format, found 31"},
      {"6ba7b810-9dad-41d1-80b4", "invalid group count: expected 5, found 4"},
      {"6ba7b810-9dad-41d1-80b4-00c04fd430c8a",
       "invalid group length in group 4: expected 12, found 13"},
      {"6ba7b81-09dad-41d1-80b4-00c04fd430c8",
       "invalid group length in group 0: expected 8, found 7"},
      {"6ba7b810-9dad-41d1-80b4-00c04fd430cg",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], "
       "found `g` at 36"},
      {"{6ba7b8109dad41d180b400c04fd430c8}",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], "
       "found `{` at 1"},
      {"urn:uuid:6ba7b8109dad41d180b400c04fd430c8",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], "
       "found `u` at 1"},
      {"6ba7b810-9dad-41d1-80b4-00c04fd430cé",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], "
       "found `é` at 36"},
      {"6ba7b810+9dad-41d1-80b4-00c04fd430c8",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], "
       "found `+` at 9"},
  };
  for (const auto& c : cases) {
    auto r = Uuid::parse(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.detail) << c.text;
  }
}

TEST(Uuid, NewV4HasVersionAndVariantBitsAndDiffers) {
  std::unordered_set<Uuid> seen;
  for (int i = 0; i < 200; ++i) {
    Uuid u = Uuid::new_v4();
    EXPECT_EQ(u.version(), 4);
    // Byte 8 carries the variant, whose top two bits must be 10. That is why index 19 of the text,
    // the first digit of the fourth group, must be one of 8, 9, a or b, and index 14, the first
    // digit of the third group, must be the version digit 4.
    EXPECT_EQ(u.bytes[8] & 0xC0, 0x80);
    std::string s = u.to_string();
    ASSERT_EQ(s.size(), 36u);
    EXPECT_EQ(s[14], '4');
    EXPECT_NE(std::string("89ab").find(s[19]), std::string::npos);
    EXPECT_EQ(Uuid::parse(s).value(), u);
    // The unordered_set needs std::hash<Uuid>, and insert reports false for a repeat, so any
    // duplicate among the 200 draws fails here.
    EXPECT_TRUE(seen.insert(u).second);
  }
  EXPECT_EQ(new_v4_text().size(), 36u);
}

TEST(Uuid, OrderingFollowsTheBytes) {
  Uuid a = Uuid::parse("00000000-0000-0000-0000-000000000001").value();
  Uuid b = Uuid::parse("00000000-0000-0000-0000-000000000002").value();
  EXPECT_LT(a, b);
  // A default-constructed Uuid is the nil value, while one with a single set bit is not.
  EXPECT_TRUE(Uuid{}.is_nil());
  EXPECT_FALSE(a.is_nil());
}

}  // namespace
}  // namespace tarmel
