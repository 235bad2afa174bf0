/*
 * Checks apply_response_extractors, which turns a response's status, headers and JSON body into
 * variable matches through a list of extractor rules. Small helpers build rules and a response
 * with a fixed set of headers, and body_rule runs one body rule and returns its value. Tables
 * cover the body path grammar, repeated JSON keys, header and cookie lookup, and rule order and
 * flags. Other tests cover unreadable bodies and a cancel callback that is polled while the body
 * is read.
 */
#include "env/extractors.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace tarmel::env {
namespace {

// Rules come out enabled. The variable name defaults to "v" and secret to false, in the aggregate
// order enabled, source, path, variable, secret.
ResponseExtractor rule(ExtractorSource source, std::string path, std::string variable = "v",
                       bool secret = false) {
  return ResponseExtractor{true, source, std::move(path), std::move(variable), secret};
}

ResponseRecord response(std::string body, std::uint16_t status = 200) {
  ResponseRecord r;
  r.status = status;
  r.body_raw = std::move(body);
  // Header names repeat in different letter cases and sid is set twice. The lookups therefore show
  // that the first matching header wins and that a cookie value is trimmed: " sid = abc123 "
  // yields "abc123", not "second".
  r.headers = {{"content-type", "application/json; charset=utf-8"},
               {"set-cookie", "theme=dark; Path=/"},
               {"set-cookie", "noequals; HttpOnly"},
               {"Set-Cookie", " sid = abc123 ; HttpOnly"},
               {"set-cookie", "sid=second"},
               {"x-id", "first"},
               {"X-Id", "second"}};
  return r;
}

// Returns the first match's value. It gives nullopt when the rule matched nothing, which is how
// both a missing path and a JSON null show up.
std::optional<std::string> body_rule(const ResponseRecord& resp, const std::string& path) {
  const auto matches = apply_response_extractors({rule(ExtractorSource::body, path)}, resp);
  if (matches.empty()) return std::nullopt;
  return matches.front().value;
}

TEST(Extractors, BodyPathTable) {
  // The body is padded with white space and holds keys with a dot, an apostrophe, a double quote,
  // a space and the empty string, so each quoting form of the path grammar has a target.
  const ResponseRecord resp = response(
      "\n  {\"data\": {\"token\": \"abc\", \"n\": 7, \"f\": 1.5, \"neg\": -3, \"ok\": true, "
      "\"no\": false, \"v\": null, \"list\": [1, 2, 3], \"obj\": {\"b\": [true, \"x\"], \"a\": 1}, "
      "\"esc\": \"line\\n\\\"q\\\"\"}, \"a.b\": \"dotted\", \"it's\": \"apos\", \"q\\\"k\": "
      "\"dq\", "
      "\"\": {\"\": \"empty\"}, \"items\": [{\"name\": \"first\"}, {\"name\": \"last\"}], "
      "\"s p\": \"space\"}\n ");
  // The cases show the following. A leading "$", a leading or trailing dot and surrounding spaces
  // are ignored. Scalars keep their written text. Arrays and objects come back compact, in source
  // key order. Negative indexes count from the end, so -1 on [1,2,3] gives 3 and -4 is out of
  // range. An index on an object, a quoted key on an array or an oversized index finds nothing.
  struct Case {
    const char* path;
    std::optional<std::string> value;
  } cases[] = {
      {"$.data.token", "abc"},
      {"data.token", "abc"},
      {".data.token", "abc"},
      {"  data.token  ", "abc"},
      {"$['data']['token']", "abc"},
      {"$[\"data\"][\"token\"]", "abc"},
      {"$['data'].token", "abc"},
      {"data.token.", "abc"},
      {"data.n", "7"},
      {"data.f", "1.5"},
      {"data.neg", "-3"},
      {"data.ok", "true"},
      {"data.no", "false"},
      {"data.v", std::nullopt},
      {"data.list", "[1,2,3]"},
      {"data.obj", "{\"b\":[true,\"x\"],\"a\":1}"},
      {"data.esc", "line\n\"q\""},
      {"data.list[-1]", "3"},
      {"data.list[-3]", "1"},
      {"data.list[-4]", std::nullopt},
      {"data.list[+0]", "1"},
      {"data.list[ 1 ]", "2"},
      {"data.list[-0]", "1"},
      {"data.list.0", "1"},
      {"data.list.+2", "3"},
      {"data.list.-1", std::nullopt},
      {"data.list[3]", std::nullopt},
      {"data.list[99999999999999999999999]", std::nullopt},
      {"data.list[1x]", std::nullopt},
      {"data.list[]", std::nullopt},
      {"data.list[1", std::nullopt},
      {"data[0]", std::nullopt},
      {"data['token'", std::nullopt},
      {"data['token'x]", std::nullopt},
      {"data.missing", std::nullopt},
      {"data.token.deeper", std::nullopt},
      {"data.list['0']", std::nullopt},
      {"$['a.b']", "dotted"},
      {"a.b", std::nullopt},
      {"$[\"it's\"]", "apos"},
      {"$['it\\'s']", "apos"},
      {"$[\"q\\\"k\"]", "dq"},
      {"items[0]name", "first"},
      {"items[-1].name", "last"},
      {"$..", "{\"\":\"empty\"}"},  // two dots make an empty segment: the empty key
      {"$...", "empty"},
      {"$[''][\"\"]", "empty"},
      {"s p", "space"},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(body_rule(resp, c.path), c.value) << c.path;
}

TEST(Extractors, WholeBodyPaths) {
  // A top-level string comes back unquoted, "1.0" keeps its written form, and a path may begin
  // with a bracket.
  EXPECT_EQ(body_rule(response("\"hello\""), "$"), "hello");
  EXPECT_EQ(body_rule(response("[1, {\"a\": 2}]"), "$."), "[1,{\"a\":2}]");
  EXPECT_EQ(body_rule(response("null"), "$"), std::nullopt);
  EXPECT_EQ(body_rule(response("1.0"), "$"), "1.0");
  EXPECT_EQ(body_rule(response("[[\"deep\"]]"), "[0][0]"), "deep");
}

TEST(Extractors, RepeatedKeysKeepTheirLastValue) {
  // As in the parsed tree: the last member of a key counts, in its first member's place.
  const ResponseRecord resp = response(
      R"({"t":"x","a":{"b":1},"o":{"k":1,"m":2,"k":3},"t":"y","a":{"c":2},"l":[1],"l":[2,3]})");
  // The later "a" replaces the earlier object outright, so "a.b" is gone rather than merged. "o"
  // keeps k in first place with the value 3.
  struct Case {
    const char* path;
    std::optional<std::string> value;
  } cases[] = {
      {"t", "y"},          {"a.b", std::nullopt},
      {"a", R"({"c":2})"}, {"o", R"({"k":3,"m":2})"},
      {"l[-1]", "3"},      {"$", R"({"t":"y","a":{"c":2},"o":{"k":3,"m":2},"l":[2,3]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(body_rule(resp, c.path), c.value) << c.path;
}

TEST(Extractors, ACancelWhileTheBodyIsReadWritesNothing) {
  std::string body = "[";
  // The body is 300000 small arrays followed by [1], so the walk is long and the wanted value sits
  // in the last element.
  for (int i = 0; i < 300000; ++i) body += "[0,0],";
  body += "[1]]";
  const ResponseRecord resp = response(body);
  const std::vector<ResponseExtractor> rules = {rule(ExtractorSource::status, "", "s"),
                                                rule(ExtractorSource::body, "[-1][0]", "b")};
  EXPECT_EQ(apply_response_extractors(rules, resp),
            (std::vector<ExtractorMatch>{{"s", "200", false}, {"b", "1", false}}));
  int asked = 0;
  // The callback says no the first time and yes the second. The whole result is then empty, the
  // status match included, and the callback is not asked again.
  const auto matches = apply_response_extractors(rules, resp, [&asked] { return ++asked >= 2; });
  EXPECT_TRUE(matches.empty());
  EXPECT_EQ(asked, 2);  // the walk stopped at the question that said yes
}

TEST(Extractors, UnreadableBodiesFindNothing) {
  // Ill-formed UTF-8 inside a string never reaches an environment.
  EXPECT_EQ(body_rule(response("{\"a\": \"\xFF\"}"), "a"), std::nullopt);
  // Nesting past the reader's limit is refused rather than recursed into.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  EXPECT_EQ(body_rule(response(deep), "$"), std::nullopt);
  // An empty body is not a JSON document, so even "$" finds nothing.
  EXPECT_EQ(body_rule(response(""), "$"), std::nullopt);
}

TEST(Extractors, NonJsonBodyStillGivesStatusAndHeaders) {
  const ResponseRecord resp = response("<html>not json</html>", 404);
  // Only the body rule drops out. The status rule ignores its path, and the header rule still
  // reads the first x-id value.
  const auto matches = apply_response_extractors(
      {rule(ExtractorSource::body, "$", "a"), rule(ExtractorSource::status, "ignored", "b"),
       rule(ExtractorSource::header, "x-id", "c")},
      resp);
  EXPECT_EQ(matches, (std::vector<ExtractorMatch>{{"b", "404", false}, {"c", "first", false}}));
}

TEST(Extractors, HeaderAndCookieTable) {
  const ResponseRecord resp = response("");
  // Header names are matched regardless of case and after trimming, but only as whole names, so
  // "x-i" fails. Cookie names after "cookie:" are trimmed yet case-sensitive, and a cookie without
  // "=" is never found.
  struct Case {
    const char* path;
    std::optional<std::string> value;
  } cases[] = {
      {"content-type", "application/json; charset=utf-8"},
      {" CONTENT-TYPE ", "application/json; charset=utf-8"},
      {"x-id", "first"},
      {"x-i", std::nullopt},
      {"cookie:sid", "abc123"},
      {"cookie: sid ", "abc123"},
      {"  cookie:theme", "dark"},
      {"cookie:SID", std::nullopt},
      {"Cookie:sid", std::nullopt},  // only the lower-case prefix selects a cookie
      {"cookie:noequals", std::nullopt},
      {"cookie:missing", std::nullopt},
      {"set-cookie", "theme=dark; Path=/"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto matches = apply_response_extractors({rule(ExtractorSource::header, c.path)}, resp);
    const std::optional<std::string> got =
        matches.empty() ? std::nullopt : std::optional<std::string>(matches.front().value);
    EXPECT_EQ(got, c.value) << c.path;
  }
}

TEST(Extractors, RuleSelectionOrderAndFlags) {
  const ResponseRecord resp = response("{\"token\": \"t\"}", 201);
  ResponseExtractor disabled = rule(ExtractorSource::status, "", "off");
  disabled.enabled = false;
  // The disabled rule and the rule with a blank variable name are skipped, and " token " is
  // trimmed. The secret flag travels with the match. Two rules may fill the same name, in rule
  // order, and a body path that misses adds nothing.
  const auto matches = apply_response_extractors(
      {disabled, rule(ExtractorSource::status, "", "   "),
       rule(ExtractorSource::body, "token", " token ", true),
       rule(ExtractorSource::status, "", "token"), rule(ExtractorSource::body, "missing", "gone")},
      resp);
  EXPECT_EQ(matches, (std::vector<ExtractorMatch>{{"token", "t", true}, {"token", "201", false}}));
  EXPECT_TRUE(apply_response_extractors({}, resp).empty());
}

}  // namespace
}  // namespace tarmel::env
