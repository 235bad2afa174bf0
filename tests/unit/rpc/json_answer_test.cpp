#include "rpc/json_answer.hpp"

#include <gtest/gtest.h>

#include <random>

#include "json/utf8.hpp"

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

}  // namespace
}  // namespace tarmel::rpc
