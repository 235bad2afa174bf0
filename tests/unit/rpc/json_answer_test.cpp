#include "rpc/json_answer.hpp"

#include <gtest/gtest.h>

#include <random>
#include <utility>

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

// Body texts taken out of the record into pieces go out as the record's answer would carry
// them: the same members in the same order, each text escaped in place.
TEST(JsonAnswer, BodiesTakenIntoPiecesAreWrittenAsInTheRecord) {
  ResponseRecord r;
  r.status = 200;
  r.status_text = "OK";
  r.headers = {{"content-type", "application/json"}};
  r.is_json = true;
  const std::string large = std::string(300000, 'x') + "\"\u00e9\x01";
  const std::string small = "{\"a\": \"\\\"\n\x01\"}";
  for (const auto& [raw, pretty] : {std::pair{std::string(), std::string()},
                                    {small, small},
                                    {large, small},
                                    {small, large},
                                    {large, large}}) {
    r.body_raw = raw;
    r.body_pretty = pretty;
    const Answer joined = JsonAnswer().boolean("ok", true).response("response", r).finish();
    ResponseRecord taken = r;
    const Answer pieced = JsonAnswer()
                              .boolean("ok", true)
                              .response_taking_bodies("response", taken)
                              .u64("n", 1)
                              .finish();
    EXPECT_EQ(pieced.more.empty(), raw.size() < kBodyPieceFrom && pretty.size() < kBodyPieceFrom);
    EXPECT_EQ(taken.body_raw.empty(), raw.empty() || raw.size() >= kBodyPieceFrom);
    std::string expected = joined.body;
    expected.insert(expected.size() - 1, R"(,"n":1)");
    EXPECT_EQ(pieced.text(), expected);
    EXPECT_EQ(pieced.size(), expected.size());
  }
}

}  // namespace
}  // namespace tarmel::rpc
