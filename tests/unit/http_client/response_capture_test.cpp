/*
 * Checks response capture: reason phrases, headers grouped by name, human-readable sizes, and body
 * texts. The body tests cover the raw text with replacements, pretty JSON under the 262144-byte
 * limit, and a bound on the combined text size. The later tests check that the standalone JSON
 * validator accepts exactly what json::parse_str accepts. They also check that its in-parts form,
 * run without a pool, on a free pool or on a pool whose only thread is blocked, agrees with the
 * single walk. Random texts come from fixed seeds, so every run sees the same inputs.
 */
#include "http_client/response_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <functional>
#include <future>
#include <random>

#include "http_client/status_text.hpp"
#include "json/parse.hpp"

namespace tarmel::http_client {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

TEST(ResponseCapture, StandardReasonPhrases) {
  EXPECT_EQ(standard_reason_phrase(200), "OK");
  EXPECT_EQ(standard_reason_phrase(404), "Not Found");
  EXPECT_EQ(standard_reason_phrase(418), "I'm a teapot");
  // A code without a standard phrase gives an empty string.
  EXPECT_EQ(standard_reason_phrase(599), "");
}

TEST(ResponseCapture, HeadersGroupedByNameWithBinaryValuesHidden) {
  std::vector<RawHeader> raw = {{"Set-Cookie", "a=1"},       {"Content-Type", "text/html"},
                                {"X-Bin", "caf\xc3\xa9"},    {"set-cookie", "b=2"},
                                {"X-Ctl", "a\x01z"},         {"X-Tab", "a\tb"},
                                {"CONTENT-TYPE", "app/json"}};
  CapturedHeaders h = capture_headers(raw);
  // Names are lowercased and grouped in order of first appearance, with values kept in arrival
  // order within each group. The X-Bin and X-Ctl values are replaced by "<binary>", while the tab
  // in X-Tab is kept.
  EXPECT_THAT(h.pairs, ElementsAre(Pair("set-cookie", "a=1"), Pair("set-cookie", "b=2"),
                                   Pair("content-type", "text/html"),
                                   Pair("content-type", "app/json"), Pair("x-bin", "<binary>"),
                                   Pair("x-ctl", "<binary>"), Pair("x-tab", "a\tb")));
  // With two Content-Type values, the later one wins.
  EXPECT_EQ(h.content_type, "app/json");
}

TEST(ResponseCapture, HumanSize) {
  // Sizes below 1024 stay whole bytes. 1048575 is still below 1048576, so it shows as "1024.00
  // KB". The last entry is 5 × 1048576 + 524288 bytes, giving "5.50 MB".
  const std::vector<std::pair<std::uint64_t, std::string>> table = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1048575, "1024.00 KB"},
      {1048576, "1.00 MB"},
      {5u * 1048576 + 524288, "5.50 MB"}};
  for (const auto& [bytes, text] : table) EXPECT_EQ(human_size(bytes), text) << bytes;
}

TEST(ResponseCapture, PrettyTextStopsAt262144Bytes) {
  // JSON-like: indented up to the limit, validated only above it.
  std::string at_limit = "[" + std::string(262'142, ' ') + "]";
  ASSERT_EQ(at_limit.size(), 262'144u);
  BodyTexts small = capture_body(std::string(at_limit), "application/json");
  EXPECT_TRUE(small.is_json);
  EXPECT_EQ(small.pretty, "[]");
  // One byte over the limit, the body is still validated as JSON but gets no pretty text.
  BodyTexts large = capture_body(at_limit + " ", "application/json");
  EXPECT_TRUE(large.is_json);
  EXPECT_EQ(large.pretty, "");
  // This unclosed array of 262145 bytes shows that the path above the limit still rejects broken
  // JSON.
  BodyTexts broken = capture_body("[" + std::string(262'144, ' '), "application/json");
  EXPECT_FALSE(broken.is_json);

  // Not JSON-like: copied up to the limit, "" above it.
  std::string text(262'144, 'a');
  EXPECT_EQ(capture_body(std::string(text), "text/plain").pretty, text);
  EXPECT_EQ(capture_body(text + "a", "text/plain").pretty, "");
}

TEST(ResponseCapture, WhatCountsAsJson) {
  // Detection goes by content, not content type: the text/plain array counts as JSON. Its
  // surrounding spaces are dropped and it is indented by two spaces.
  BodyTexts plain_array = capture_body(" [1,2] ", "text/plain");
  EXPECT_TRUE(plain_array.is_json);
  EXPECT_EQ(plain_array.pretty, "[\n  1,\n  2\n]");
  BodyTexts empty = capture_body("", "application/json");
  EXPECT_FALSE(empty.is_json);
  EXPECT_EQ(empty.pretty, "");
  BodyTexts problem = capture_body("{\"b\":1,\"a\":2}", "application/problem+json");
  EXPECT_TRUE(problem.is_json);
  // Object keys keep their order; they are not sorted.
  EXPECT_EQ(problem.pretty, "{\n  \"b\": 1,\n  \"a\": 2\n}");
  BodyTexts invalid = capture_body("{oops", "text/html");
  EXPECT_FALSE(invalid.is_json);
  // Invalid JSON falls back to the text unchanged.
  EXPECT_EQ(invalid.pretty, "{oops");
  BodyTexts html = capture_body("<p>hi</p>", "text/html");
  EXPECT_FALSE(html.is_json);
  EXPECT_EQ(html.pretty, "<p>hi</p>");
}

TEST(ResponseCapture, BodyBytesBecomeTextWithReplacements) {
  BodyTexts t = capture_body(std::string("ok \xff end"), "text/plain");
  // The byte that is not valid UTF-8 becomes the three-byte replacement character in the raw text.
  EXPECT_EQ(t.raw, "ok \xEF\xBF\xBD end");
}

// Body text and pretty text count together against the bound; the pretty text of a deeply
// nested body (many times its size) is counted before it would be made. The threshold of
// pretty texts follows the bytes received, not the text made of them.
TEST(ResponseCapture, PrettyTextsCountAgainstTheBound) {
  // The input is 127 + 5 + 127 = 259 bytes. Each nesting level is indented, so the pretty text
  // passes 2590 bytes, ten times the input.
  const std::string deep = std::string(127, '[') + "1,1,1" + std::string(127, ']');
  const std::size_t pretty = capture_body(std::string(deep), "application/json").pretty.size();
  ASSERT_GT(pretty, 100 * deep.size() / 10);
  const std::size_t both = deep.size() + pretty;
  // The fourth argument is the bound. At exactly body plus pretty size it fits; one byte less
  // drops the pretty text.
  BodyTexts fits = capture_body(std::string(deep), "application/json", std::nullopt, both);
  EXPECT_FALSE(fits.past_bound);
  EXPECT_EQ(fits.pretty.size(), pretty);
  BodyTexts over = capture_body(std::string(deep), "application/json", std::nullopt, both - 1);
  EXPECT_TRUE(over.past_bound);
  EXPECT_EQ(over.pretty, "");
  // "plain" counts twice, as raw and as copied pretty text, for 10 bytes. A bound of 9 is passed
  // and a bound of 10 is not.
  EXPECT_TRUE(capture_body("plain", "text/plain", std::nullopt, 9).past_bound);
  EXPECT_FALSE(capture_body("plain", "text/plain", std::nullopt, 10).past_bound);
  const std::string text = std::string(kPrettyLimit, 'a');
  // The text is exactly kPrettyLimit bytes, but the received size given is kPrettyLimit + 1, so no
  // pretty text is made.
  EXPECT_EQ(capture_body(std::string(text), "text/plain", kPrettyLimit + 1).pretty, "");
}

TEST(ResponseCapture, NestingLimitHoldsForBothPaths) {
  auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
  };
  // 127 nested arrays pass and 128 fail, in the validator and in capture_body alike.
  EXPECT_TRUE(is_valid_json_text(nested(127)));
  EXPECT_FALSE(is_valid_json_text(nested(128)));
  EXPECT_TRUE(capture_body(nested(127), "application/json").is_json);
  EXPECT_FALSE(capture_body(nested(128), "application/json").is_json);
  // Whitespace around a value is accepted, but any other trailing text is not.
  EXPECT_FALSE(is_valid_json_text("[1] x"));
  EXPECT_TRUE(is_valid_json_text(" {\"a\":[true,null,\"s\",-1.5e3]} "));
}

// Large bodies are only validated, small ones parsed: both must take the same texts.
TEST(ResponseCapture, ValidationAgreesWithTheParse) {
  // The table covers numbers (leading zeros, missing digits, huge exponents and magnitudes),
  // string escapes and surrogate pairs, raw control characters, truncated literals, trailing or
  // missing commas, unbalanced brackets and empty input. Only agreement is checked, not the
  // verdict itself.
  const std::vector<std::string> table = {"0",
                                          "-0",
                                          "01",
                                          "-",
                                          "1.",
                                          "1.5",
                                          ".5",
                                          "1e5",
                                          "1E+5",
                                          "1e",
                                          "1e-",
                                          "-1.25e-3",
                                          "1e308",
                                          "1e309",
                                          "-1e309",
                                          "1e-400",
                                          "0e999999999999",
                                          "1e999999999999",
                                          std::string(309, '9'),
                                          std::string(400, '9') + ".5",
                                          "0." + std::string(400, '0') + "1e400",
                                          "\"\"",
                                          "\"a\\\"b\\/\\b\\f\\n\\r\\t\"",
                                          "\"\\x\"",
                                          "\"\\u00e9\\u00E9\"",
                                          "\"\\u12g4\"",
                                          "\"\\u123\"",
                                          "\"\\ud83d\\ude00\"",
                                          "\"\\ud83d\"",
                                          "\"\\ude00\"",
                                          "\"\\ud83d\\u0041\"",
                                          "\"\\ud83dx\"",
                                          "\"tab\there\"",
                                          "\"caf\xc3\xa9\"",
                                          "\"unterminated",
                                          "true",
                                          "tru",
                                          "false",
                                          "null",
                                          "nul",
                                          "[]",
                                          "{}",
                                          "[1,]",
                                          "[,1]",
                                          "[1 2]",
                                          "{\"a\":1,}",
                                          "{\"a\" 1}",
                                          "{\"a\":}",
                                          "{1:2}",
                                          "{\"\\ud800\":1}",
                                          " [ 1 , { \"k\" : [ ] } ] ",
                                          "[1]]",
                                          "[[1]",
                                          "{\"a\":1}}",
                                          "[1] x",
                                          "",
                                          " ",
                                          "[\"a\",{\"b\":[null,true,false,-2]}]"};
  for (const std::string& text : table) {
    EXPECT_EQ(is_valid_json_text(text), json::parse_str(text).ok()) << text;
  }
  // Random cuts and byte changes of a document that uses every part of the grammar.
  const std::string doc =
      R"({"a":[1,-2.5e3,true,false,null,"x\"y\u00e9\ud83d\ude00"],"b":{"c":[[],{}],"d":"long text here"}})";
  // The fixed seed keeps the 20000 mutations the same from run to run. Each round applies one to
  // three replacements, erasures or insertions drawn from an alphabet of grammar characters.
  std::mt19937 rng(11);
  const std::string alphabet = "{}[],:\"\\u0123456789.eE+-tfn x\t\x01";
  for (int round = 0; round < 20000; ++round) {
    std::string text = doc;
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = rng() % text.size();
      switch (rng() % 3) {
        case 0:
          text[at] = alphabet[rng() % alphabet.size()];
          break;
        case 1:
          text.erase(at, 1);
          break;
        default:
          text.insert(at, 1, alphabet[rng() % alphabet.size()]);
      }
      // Stops once the text is empty, since rng() % text.size() would then divide by zero.
      if (text.empty()) break;
    }
    ASSERT_EQ(is_valid_json_text(text), json::parse_str(text).ok()) << text;
  }
}

// The check in parts answers as the one walk does, however the parts fall: on marks inside
// strings, at every depth up to and past the limit, on parts that close the array they began
// in, and on broken texts; every part walked ahead, with threads free, and with the pool's only
// thread busy all along.
TEST(ResponseCapture, CheckInPartsAgreesWithOneWalk) {
  std::mt19937 rng(5);
  // Arrays of objects (the `}, {` the parts begin at), some inside strings, nested at random.
  std::function<void(std::string&, int)> value = [&](std::string& out, int depth) {
    // Past depth 6 only picks 0 to 3 remain, which are all scalars or strings, so the recursion
    // always ends.
    const unsigned pick = depth > 6 ? rng() % 4 : rng() % 7;
    if (pick == 0)
      out += "\"s}, {\\\"x\\\"}, {\"";
    else if (pick == 1)
      out += "-12.5e2";
    else if (pick == 2)
      out += rng() % 2 ? "true" : "null";
    else if (pick == 3)
      out += "\"\\u00e9\\\\\"";
    else if (pick <= 5) {
      out += '[';
      const unsigned n = rng() % 5;
      for (unsigned i = 0; i < n; ++i) {
        if (i) out += rng() % 3 ? "," : " ,\n ";
        out += '{';
        const unsigned m = rng() % 3;
        for (unsigned k = 0; k < m; ++k) {
          if (k) out += ',';
          out += "\"k" + std::to_string(k) + "\":";
          value(out, depth + 1);
        }
        out += '}';
      }
      out += ']';
    } else {
      out += "{\"a\":";
      value(out, depth + 1);
      out += '}';
    }
  };
  auto deep = [](int levels, const std::string& inside) {
    return std::string(static_cast<std::size_t>(levels), '[') + inside +
           std::string(static_cast<std::size_t>(levels), ']');
  };
  // Four levels deep: the array, an object, its array, the objects in it.
  const std::string objects = "[{},{\"a\":[{},{}]}, {\"b\":{}},{}]";
  // objects adds four levels. So 122, 123 and 124 outer brackets reach depths 126, 127 and 128,
  // and the next two reach 127 and 128. Together with the extra close, the unclosed array and the
  // valid object, these eight give the limits vector below.
  std::vector<std::string> texts = {deep(122, objects),
                                    deep(123, objects),
                                    deep(124, objects),
                                    "[{}, {\"a\":" + deep(125, "") + "}]",
                                    "[{}, {\"a\":" + deep(126, "") + "}]",
                                    "[{},{}]]",
                                    "[{},{}",
                                    "{\"a\":[{},{}],\"b\":[{}, {}]}"};
  for (int i = 0; i < 400; ++i) {
    std::string text;
    value(text, 0);
    texts.push_back(text);
  }
  const std::string alphabet = "{}[],:\"\\ 1";
  for (int i = 0; i < 1500; ++i) {
    // The offset of 8 skips the hand-made texts, so only the 400 random documents are mutated,
    // each with one replacement or erasure.
    std::string text = texts[8 + rng() % 400];
    if (text.empty()) continue;
    const std::size_t at = rng() % text.size();
    if (rng() % 2) {
      text[at] = alphabet[rng() % alphabet.size()];
    } else {
      text.erase(at, 1);
    }
    texts.push_back(text);
  }
  boost::asio::thread_pool free_pool(4);
  boost::asio::thread_pool busy_pool(1);
  std::promise<void> release;
  // busy_pool's only thread stays blocked on the future for the whole loop. Checks given that pool
  // therefore get no work done by it and must still answer.
  boost::asio::post(busy_pool, [gate = release.get_future()]() mutable { gate.wait(); });
  const std::vector<bool> limits = {true, true, false, true, false, false, false, true};
  for (std::size_t i = 0; i < limits.size(); ++i)
    EXPECT_EQ(is_valid_json_text(texts[i]), limits[i]) << i;
  for (const std::string& text : texts) {
    const bool whole = is_valid_json_text(text);
    for (std::size_t part : {1, 5, 16, 64}) {
      // Without a pool, part sizes 1, 5, 16 and 64 each have to match the single walk.
      ASSERT_EQ(is_valid_json_text_in_parts(text, nullptr, part), whole) << part << " " << text;
    }
    ASSERT_EQ(is_valid_json_text_in_parts(text, &free_pool, 2), whole) << text;
    ASSERT_EQ(is_valid_json_text_in_parts(text, &busy_pool, 3), whole) << text;
  }
  // The gate is released before joining; otherwise busy_pool.join would wait forever on the
  // blocked task.
  release.set_value();
  busy_pool.join();
  free_pool.join();
}

}  // namespace
}  // namespace tarmel::http_client
