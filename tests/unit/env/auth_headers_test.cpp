/*
 * Checks apply_auth_and_headers, which lists the request's enabled header rows in order and then
 * any line the auth setting adds. Each line is a HeaderLine whose third field is true only for the
 * Bearer and Basic lines here. The result also carries a has_content_type flag that follows
 * Content-Type rows in any letter case, after resolution has trimmed the names.
 */
#include "env/auth_headers.hpp"

#include <gtest/gtest.h>

#include "env/env_fixture.hpp"
#include "env/resolve.hpp"

namespace tarmel::env {
namespace {

using test::make_request;
using test::row;

// Bearer is trimmed, and a blank token adds nothing. Basic encodes "user:password" untrimmed, so a
// one-space user still gives a header; only both fields empty gives none. An API key header trims
// the name but not the value and is dropped for a blank name. A query key adds no header.
TEST(AuthHeaders, AuthPlacementTable) {
  struct Case {
    const char* what;
    AuthConfig auth;
    std::vector<HeaderLine> added;  // after the one header row
  } cases[] = {
      {"none", AuthConfig::None{}, {}},
      {"bearer trimmed", AuthConfig::Bearer{"  abc "}, {{"Authorization", "Bearer abc", true}}},
      {"bearer blank", AuthConfig::Bearer{" \t "}, {}},
      {"basic", AuthConfig::Basic{"user", "pass"}, {{"Authorization", "Basic dXNlcjpwYXNz", true}}},
      {"basic empty password", AuthConfig::Basic{"u", ""}, {{"Authorization", "Basic dTo=", true}}},
      {"basic untrimmed", AuthConfig::Basic{" ", ""}, {{"Authorization", "Basic IDo=", true}}},
      {"basic both empty", AuthConfig::Basic{"", ""}, {}},
      {"api key header",
       AuthConfig::ApiKey{" X-Key ", " v ", ApiKeyLocation::header},
       {{"X-Key", " v ", false}}},
      {"api key header blank key", AuthConfig::ApiKey{"  ", "v", ApiKeyLocation::header}, {}},
      {"api key query", AuthConfig::ApiKey{"k", "v", ApiKeyLocation::query}, {}},
  };
  for (const auto& c : cases) {
    ApiRequest r = make_request("h");
    r.headers = {KeyValue::make("Accept", "*/*")};
    r.auth = c.auth;
    const AppliedHeaders out = apply_auth_and_headers(r);
    std::vector<HeaderLine> expected = {{"Accept", "*/*", false}};
    expected.insert(expected.end(), c.added.begin(), c.added.end());
    EXPECT_EQ(out.headers, expected) << c.what;
    EXPECT_FALSE(out.has_content_type) << c.what;
  }
}

// The user's Authorization row stays and the Bearer line follows it, so both are sent, and both
// repeated X rows remain.
TEST(AuthHeaders, RowsKeptInOrderWithRepeatsAndContentTypeFlag) {
  ApiRequest r = make_request("h");
  r.headers = {KeyValue::make("Authorization", "mine"), KeyValue::make("CONTENT-TYPE", "a/b"),
               KeyValue::make("X", "1"), KeyValue::make("X", "2")};
  r.auth = AuthConfig::Bearer{"t"};
  const AppliedHeaders out = apply_auth_and_headers(r);
  EXPECT_TRUE(out.has_content_type);
  EXPECT_EQ(out.headers, (std::vector<HeaderLine>{{"Authorization", "mine", false},
                                                  {"CONTENT-TYPE", "a/b", false},
                                                  {"X", "1", false},
                                                  {"X", "2", false},
                                                  {"Authorization", "Bearer t", true}}));
}

TEST(AuthHeaders, ContentTypeFlagAfterResolution) {
  struct Case {
    KeyValue header;
    bool flag;
  } cases[] = {
      {row("content-type", "x"), true},
      {row(" Content-Type ", "x"), true},  // resolution trims the key
      {row("Content-Type", "x", false), false},
      {row("Content-Types", "x"), false},
      {row("", "application/json"), false},
  };
  for (const auto& c : cases) {
    ApiRequest r = make_request("h");
    r.headers = {c.header};
    // resolve_request with std::nullopt trims the key, so " Content-Type " counts. A disabled row,
    // a longer name or an empty name does not.
    EXPECT_EQ(apply_auth_and_headers(resolve_request(r, std::nullopt)).has_content_type, c.flag)
        << c.header.key;
  }
}

}  // namespace
}  // namespace tarmel::env
