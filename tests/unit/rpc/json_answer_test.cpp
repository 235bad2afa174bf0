#include "rpc/json_answer.hpp"

#include <gtest/gtest.h>

#include <random>

#include "json/utf8.hpp"
#include "model/response.hpp"

namespace tarmel::rpc {
namespace {

// The quick answer check against the plain one, on texts of long ASCII runs with every kind
// of sequence (whole, cut, overlong, surrogate, stray continuation bytes) at every distance
// from the stretch borders.
TEST(JsonAnswer, Utf8CheckAgreesWithThePlainCheck) {
  const std::vector<std::string> pieces = {
      "\xC3\xA9", "\xE2\x82\xAC",     "\xF0\x9F\x98\x80", "\xC3",         "\xE2\x82",
      "\x80",     "\x80\x80\x80\x80", "\xC0\xAF",         "\xED\xA0\x80", "\xF4\x90\x80\x80",
      "\xFF",     "\xBF\xBF\xBF"};
  std::mt19937 rng(5);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int parts = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < parts; ++i) {
      text.append(rng() % 100, 'a');
      // Mostly valid sequences, so that the invalid ones fall at many places.
      const std::size_t pick = rng() % 4 != 0 ? rng() % 3 : rng() % pieces.size();
      text += pieces[pick];
    }
    text.append(rng() % 70, 'z');
    ASSERT_EQ(is_utf8_answer_text(text), json::is_valid_utf8(text)) << round;
  }
  EXPECT_TRUE(is_utf8_answer_text(""));
  EXPECT_TRUE(is_utf8_answer_text(std::string(1000, 'a') + "\xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_utf8_answer_text(std::string(64, 'a') + "\xF0\x9F\x98\x80\x80"));
}

// A body handed to the answer apart from its record goes out as the record's answer would
// carry it: the same members in the same order, the body escaped in place.
TEST(JsonAnswer, ABodyGivenApartIsWrittenAsInTheRecord) {
  ResponseRecord r;
  r.status = 200;
  r.status_text = "OK";
  r.headers = {{"content-type", "application/json"}};
  r.is_json = true;
  for (std::string body : {std::string(), std::string("{\"a\": \"\\\"\n\x01\"}"),
                           std::string(300000, 'x') + "\"\u00e9"}) {
    r.body_raw = body;
    const Answer joined = JsonAnswer().boolean("ok", true).response("response", r).finish();
    ResponseRecord apart = r;
    apart.body_raw.clear();
    const Answer pieced =
        JsonAnswer().boolean("ok", true).response("response", apart, body).u64("n", 1).finish();
    ASSERT_FALSE(pieced.more.empty());
    std::string expected = joined.body;
    expected.insert(expected.size() - 1, R"(,"n":1)");
    EXPECT_EQ(pieced.text(), expected);
    EXPECT_EQ(pieced.size(), expected.size());
  }
}

}  // namespace
}  // namespace tarmel::rpc
