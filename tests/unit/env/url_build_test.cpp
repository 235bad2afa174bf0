/*
 * Checks how a request's URL is made ready to send. normalize_url adds a scheme to bare text.
 * build_url_with_params substitutes variables, appends enabled query rows and a query API key, and
 * parses the result. resolve_request returns a copy of the request with every sendable text
 * substituted and the params folded into its URL. Failures come back as a Result whose error text
 * is compared exactly.
 */
#include "env/url_build.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "env/env_fixture.hpp"
#include "env/resolve.hpp"

namespace tarmel::env {
namespace {

using test::make_env;
using test::make_request;
using test::row;
using test::var;

TEST(NormalizeUrl, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {" \t\xC2\xA0 ", ""},
      {"  apihost/x  ", "https://apihost/x"},
      {"localhost:8080", "http://localhost:8080"},
      {"LOCALHOST:8080", "http://LOCALHOST:8080"},
      {"127.0.0.1:3000", "http://127.0.0.1:3000"},
      {"0.0.0.0:80", "http://0.0.0.0:80"},
      {"[::1]:8080", "http://[::1]:8080"},
      {"192.168.1.5", "http://192.168.1.5"},
      {"10.0.0.2", "http://10.0.0.2"},
      {"100.1.2.3", "https://100.1.2.3"},
      {":5000/v1", "http://localhost:5000/v1"},
      {"http://x", "http://x"},
      {"https://x", "https://x"},
      {" https://x/ ", "https://x/"},
      {"HTTP://Host/a", "HTTP://Host/a"},  // the scheme is recognised in any letter case
      {"Https://h", "Https://h"},
      {"ftp://h", "https://ftp://h"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_url(c.in), c.out) << c.in;
}

TEST(BuildUrl, QueryPairsAppendedBeforeFragment) {
  ApiRequest r = make_request("https://h/p?a=1#top");
  // The blank row is dropped, a space becomes "+" and "&" becomes "%26". The query API key follows
  // the params, and all of them go before "#top".
  r.params = {row("q", "a b&c"), row("", "")};
  r.auth = AuthConfig::ApiKey{"k", "v", ApiKeyLocation::query};
  Result<url::Url> u = build_url_with_params(r, std::nullopt);
  ASSERT_TRUE(u.ok()) << u.error();
  EXPECT_EQ(u->href(), "https://h/p?a=1&q=a+b%26c&k=v#top");
}

TEST(BuildUrl, Table) {
  // The host is lower-cased but the path is not, and a root "/" is added. Param keys are trimmed
  // but values are not, so " x y " gives "+x+y+". Disabled rows and rows whose key is blank before
  // substitution are dropped, while a key blank only after substitution stays as "?=val". An
  // unresolved placeholder survives in the host, and a space in the host fails.
  const Environment env = make_env({
      var("host", "api.example.com"),
      var("nothing", ""),
      var("k", "key"),
      var("v", "x y"),
  });
  struct Case {
    const char* what;
    std::string url;
    std::vector<KeyValue> params;
    AuthConfig auth;
    // A set href means the build must succeed with exactly that href; nullptr means it must fail
    // with exactly error.
    const char* href;  // nullptr: fails with `error`
    const char* error;
  } cases[] = {
      {"no pairs, path added", "{{host}}", {}, {}, "https://api.example.com/", nullptr},
      {"host lower-cased",
       "HTTPS://API.Example.COM/X",
       {},
       {},
       "https://api.example.com/X",
       nullptr},
      {"substituted pairs, value untrimmed",
       "{{host}}/p",
       {row(" {{k}} ", " {{v}} "), row("off", "1", false), row("  ", "lost")},
       {},
       "https://api.example.com/p?key=+x+y+",
       nullptr},
      {"key empty only through substitution",
       "h",
       {row("{{nothing}}", "val")},
       {},
       "https://h/?=val",
       nullptr},
      {"api key named empty adds nothing",
       "h",
       {},
       AuthConfig::ApiKey{"{{nothing}}", "x", ApiKeyLocation::query},
       "https://h/",
       nullptr},
      {"api key in header is not in the URL",
       "h",
       {},
       AuthConfig::ApiKey{"k", "x", ApiKeyLocation::header},
       "https://h/",
       nullptr},
      {"pairs after an existing query",
       "h/p?x=1",
       {row("y", "é")},
       {},
       "https://h/p?x=1&y=%C3%A9",
       nullptr},
      {"empty", "   ", {}, {}, nullptr, "URL trống — vui lòng nhập địa chỉ API."},
      {"empty after substitution",
       "{{nothing}}",
       {},
       {},
       nullptr,
       "URL trống — vui lòng nhập địa chỉ API."},
      {"bad port",
       "http://host:99999",
       {},
       {},
       nullptr,
       "URL không hợp lệ (http://host:99999): invalid port number"},
      {"unresolved placeholder stays in the host",
       "{{missing}}/x",
       {},
       {},
       "https://{{missing}}/x",
       nullptr},
      {"space in host",
       "{{v}}",
       {},
       {},
       nullptr,
       "URL không hợp lệ (https://x y): invalid domain character"},
  };
  for (const auto& c : cases) {
    ApiRequest r = make_request(c.url);
    r.params = c.params;
    r.auth = c.auth;
    Result<url::Url> u = build_url_with_params(r, env);
    if (c.href != nullptr) {
      // ASSERT ends the whole test at the first failing case, so later cases run only when earlier
      // ones pass.
      ASSERT_TRUE(u.ok()) << c.what << ": " << u.error();
      EXPECT_EQ(u->href(), c.href) << c.what;
    } else {
      ASSERT_FALSE(u.ok()) << c.what;
      EXPECT_EQ(u.error(), c.error) << c.what;
    }
  }
}

TEST(ResolveRequest, RowsFilteredAndSubstituted) {
  const Environment env = make_env({var("t", "tok"), var("id", "42"), var("ct", "text/plain")});
  ApiRequest r = make_request("h/items/{{id}}");
  r.id = Uuid::new_v4();
  r.folder_path = {"A", "B"};
  r.method = HttpMethod::PATCH;
  r.params = {row("p", "{{id}}")};
  r.headers = {row(" Content-Type ", "{{ct}}"), row("X-Off", "1", false), row(" ", "v"),
               row("", "")};
  r.auth = AuthConfig::Bearer{" {{t}} "};
  r.body.body_type = BodyType::multipart;
  r.body.raw = "{\"id\": {{id}}}";
  r.body.url_encoded = {row("a", "{{id}}"), row("", "x")};
  r.body.multipart = {FormField::file(" f ", "/tmp/{{id}}.bin"), FormField{false, "off", "", false},
                      FormField::text("t", "{{t}}")};
  r.extractors = {ResponseExtractor{true, ExtractorSource::status, "", "code", false}};
  r.on_401_refresh_request_id = Uuid::new_v4();

  // Params are folded into the URL and cleared. Header keys are trimmed, disabled and blank-key
  // rows are dropped, and descriptions are emptied. The Bearer token is substituted but not
  // trimmed. Blank-key url-encoded rows and disabled multipart fields go, multipart keys are
  // trimmed and the file flag is kept. The other fields are copied unchanged.
  const ApiRequest out = resolve_request(r, env);
  EXPECT_EQ(out.url, "https://h/items/42?p=42");
  EXPECT_TRUE(out.params.empty());
  EXPECT_EQ(out.headers, (std::vector<KeyValue>{KeyValue{true, "Content-Type", "text/plain", ""}}));
  EXPECT_EQ(out.auth, AuthConfig(AuthConfig::Bearer{" tok "}));
  EXPECT_EQ(out.body.raw, "{\"id\": 42}");
  EXPECT_EQ(out.body.url_encoded, (std::vector<KeyValue>{KeyValue{true, "a", "42", ""}}));
  EXPECT_EQ(out.body.multipart, (std::vector<FormField>{FormField{true, "f", "/tmp/42.bin", true},
                                                        FormField{true, "t", "tok", false}}));
  EXPECT_EQ(out.id, r.id);
  EXPECT_EQ(out.name, r.name);
  EXPECT_EQ(out.folder_path, r.folder_path);
  EXPECT_EQ(out.method, r.method);
  EXPECT_EQ(out.body.body_type, r.body.body_type);
  EXPECT_EQ(out.extractors, r.extractors);
  EXPECT_EQ(out.on_401_refresh_request_id, r.on_401_refresh_request_id);
}

TEST(ResolveRequest, UnparsableUrlKeepsNormalisedText) {
  ApiRequest r = make_request("  {{h}}:99999/x ");
  r.params = {row("a", "1")};
  const ApiRequest out = resolve_request(r, make_env({var("h", "localhost")}));
  EXPECT_EQ(out.url, "http://localhost:99999/x");
  EXPECT_TRUE(out.params.empty());
}

TEST(ResolveRequest, AuthTextsSubstitutedPerKind) {
  const Environment env = make_env({var("u", "user"), var("p", "pw")});
  ApiRequest r = make_request("h");
  r.auth = AuthConfig::Basic{"{{u}} ", "{{p}}"};
  EXPECT_EQ(resolve_request(r, env).auth, AuthConfig(AuthConfig::Basic{"user ", "pw"}));
  // A query API key is substituted in the auth and also appended to the URL as user=pw.
  r.auth = AuthConfig::ApiKey{"{{u}}", "{{p}}", ApiKeyLocation::query};
  const ApiRequest out = resolve_request(r, env);
  EXPECT_EQ(out.auth, AuthConfig(AuthConfig::ApiKey{"user", "pw", ApiKeyLocation::query}));
  EXPECT_EQ(out.url, "https://h/?user=pw");
}

}  // namespace
}  // namespace tarmel::env
