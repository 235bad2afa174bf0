/*
 * Checks that parse_version turns loose version text into a VersionTriple of three numbers, and
 * that triples compare by number rather than as text.
 */
#include "updater/version.hpp"

#include <gtest/gtest.h>

namespace tarmel::updater {
namespace {

// Leading v's and spaces are skipped, and a missing or non-numeric part reads as 0. Parts past the
// third and anything after "-" or "+" are ignored. A part above 4294967295 reads as 0.
TEST(ParseVersion, ReadsThreeNumbersAndForgivesEverythingElse) {
  struct Case {
    const char* text;
    VersionTriple want;
  } cases[] = {
      {"0.5.0", {0, 5, 0}},   {"  v0.6.0-beta.1 ", {0, 6, 0}},
      {"vV1.2", {1, 2, 0}},   {"0.5.0+2", {0, 5, 0}},
      {"0.10.0", {0, 10, 0}}, {"1", {1, 0, 0}},
      {"1.x.3", {1, 0, 3}},   {"1..3", {1, 0, 3}},
      {"1.2.3.4", {1, 2, 3}}, {"4294967295.4294967296.7", {4294967295u, 0, 7}},
      {"", {0, 0, 0}},        {"-1.2.3", {0, 0, 0}},
      {"1.+2", {1, 0, 0}},    {"١.2.3", {0, 2, 3}},  // only ASCII digits count
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_version(c.text), c.want) << c.text;
  }
}

TEST(ParseVersion, ComparesNumerically) {
  EXPECT_GT(parse_version("0.10.0"), parse_version("0.5.0"));
  EXPECT_GT(parse_version("v0.6.0-beta.1"), parse_version("0.5.0"));
  EXPECT_EQ(parse_version("0.5.0+2"), parse_version("0.5.0"));
  EXPECT_LT(parse_version("0.4.99"), parse_version("0.5.0"));
  EXPECT_GT(parse_version("1.0.0"), parse_version("0.99.99"));
}

}  // namespace
}  // namespace tarmel::updater
