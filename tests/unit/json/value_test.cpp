// The value tree: insertion order, in-place replacement, repeated keys, found texts and
// JSON Pointer lookups.

#include <gtest/gtest.h>

#include <string>

#include "json/parse.hpp"
#include "json/pointer.hpp"
#include "json/value.hpp"
#include "json/write.hpp"

namespace tarmel::json {
namespace {

// Inserting an existing key replaces its value where it stands: "a" keeps second place even though
// its new value came last. erase returns whether a member was removed, so a second erase of "b"
// gives false.
TEST(Value, ObjectsKeepInsertionOrderAndReplaceInPlace) {
  Object o;
  o.insert("b", 1);
  o.insert("a", 2);
  o.insert("c", 3);
  o.insert("a", "later");
  EXPECT_EQ(to_compact(Value(o)), R"({"b":1,"a":"later","c":3})");
  EXPECT_TRUE(o.erase("b"));
  EXPECT_FALSE(o.erase("b"));
  EXPECT_EQ(to_compact(Value(o)), R"({"a":"later","c":3})");
  EXPECT_EQ(o.find("zz"), nullptr);
}

// Parsing follows the same rule: the second "id" replaces the first and stays ahead of "x".
TEST(Value, ParsedRepeatedKeysKeepTheLaterValueAtTheFirstPosition) {
  auto v = parse_slice(R"({"id":1,"x":true,"id":2})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(to_compact(*v), R"({"id":2,"x":true})");
}

TEST(Value, LargeObjectsStayIndexed) {
  // Enough members to use the hash index; replacing keeps positions.
  Object o;
  for (int i = 0; i < 50000; ++i) o.insert("k" + std::to_string(i), i);
  // Every thousandth key is inserted again with its negated value. The size stays 50000, and k2000
  // keeps index 2000 with value -2000.
  for (int i = 0; i < 50000; i += 1000) o.insert("k" + std::to_string(i), -i);
  ASSERT_EQ(o.size(), 50000u);
  EXPECT_EQ(o.at_index(2000).first, "k2000");
  EXPECT_EQ(*o.at_index(2000).second.as_i64(), -2000);
  EXPECT_EQ(*o.find("k49999")->as_u64(), 49999u);
  // Only the copy is changed. Erasing k0 shifts every later member down, and k1 must still be
  // found through the copy's own lookup.
  Object copy = o;
  EXPECT_TRUE(copy.erase("k0"));
  EXPECT_EQ(copy.size(), 49999u);
  EXPECT_EQ(*copy.find("k1")->as_u64(), 1u);
  EXPECT_EQ(copy.find("k0"), nullptr);
}

// push_back_unchecked appends without looking for an earlier key. Both "a" members stay, and find
// returns the first.
TEST(Value, KeptContentMayRepeatKeys) {
  Object o;
  o.push_back_unchecked("a", 1);
  o.push_back_unchecked("a", 2);
  EXPECT_EQ(o.size(), 2u);
  EXPECT_EQ(*o.find("a")->as_u64(), 1u);
}

// Signed and unsigned integers with the same value compare equal, an integer never equals a float,
// and a negative integer is held as i64. finite_or_null turns NaN into null.
TEST(Value, IntegersAreNormalised) {
  EXPECT_EQ(Value(5), Value(5u));
  EXPECT_NE(Value(5), Value(5.0));
  EXPECT_EQ(Value(-5).kind(), Value::Kind::i64);
  EXPECT_TRUE(Value::finite_or_null(std::numeric_limits<double>::quiet_NaN()).is_null());
}

// found_text gives the wording used in "invalid type" messages. Floats always show a decimal
// point, and 1e16 is written out in full here while write_f64 gives "1e16".
TEST(Value, FoundTexts) {
  struct Case {
    Value v;
    const char* text;
  };
  const Case cases[] = {
      {Value(), "null"},
      {Value(true), "boolean `true`"},
      {Value(false), "boolean `false`"},
      {Value(5), "integer `5`"},
      {Value(-5), "integer `-5`"},
      {Value(1.5), "floating point `1.5`"},
      {Value(12.0), "floating point `12.0`"},
      {Value(1e16), "floating point `10000000000000000.0`"},
      {Value(1e-7), "floating point `0.0000001`"},
      {Value("a\"b\n"), "string \"a\\\"b\\n\""},
      {Value(Array{}), "sequence"},
      {Value(Object{}), "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(found_text(c.v), c.text);
}

// Per JSON Pointer, ~1 stands for / and ~0 for ~. Array steps must be plain decimal indexes in
// range, so -, 01, x and an overflowing number find nothing, as do ~2 and a trailing ~.
TEST(Pointer, LooksUpWithoutThrowing) {
  auto doc = parse_str(R"({"a":{"b":[10,{"c/d":1,"e~f":2,"":3}]},"0":"zero"})");
  ASSERT_TRUE(doc.ok());
  const Value& v = *doc;
  struct Case {
    const char* ptr;
    const char* found;  // compact text, or nullptr for not found
  };
  const Case cases[] = {
      {"", nullptr},
      {"/a/b/0", "10"},
      {"/a/b/1/c~1d", "1"},
      {"/a/b/1/e~0f", "2"},
      {"/a/b/1/", "3"},
      {"/0", "\"zero\""},
      {"/a/b/2", nullptr},
      {"/a/b/-", nullptr},
      {"/a/b/01", nullptr},
      {"/a/b/x", nullptr},
      {"/a/b/99999999999999999999999", nullptr},
      {"/a/b/0/x", nullptr},
      {"/a/x", nullptr},
      {"a", nullptr},
      {"/a/b/1/e~2f", nullptr},
      {"/a/b/1/e~", nullptr},
  };
  for (const auto& c : cases) {
    const Value* found = pointer(v, c.ptr);
    // The empty pointer refers to the whole document, so it is checked by address.
    if (std::string_view(c.ptr).empty()) {
      EXPECT_EQ(found, &v);
    } else if (c.found == nullptr) {
      EXPECT_EQ(found, nullptr) << c.ptr;
    } else {
      ASSERT_NE(found, nullptr) << c.ptr;
      EXPECT_EQ(to_compact(*found), c.found) << c.ptr;
    }
  }
  // On a non-const value, pointer returns a writable pointer, so assigning through it changes the
  // copy.
  Value mutable_doc = v;
  *pointer(mutable_doc, "/a/b/0") = "changed";
  EXPECT_EQ(to_compact(*pointer(mutable_doc, "/a/b/0")), "\"changed\"");
  // The ~ written for / is not escaped again: a/b~c gives a~1b~0c.
  EXPECT_EQ(pointer_escape_token("a/b~c"), "a~1b~0c");
}

}  // namespace
}  // namespace tarmel::json
