/*
 * Checks how unresolved placeholders are found. has_unresolved_vars and scan_unresolved_vars work
 * on one text, collect_unresolved_vars works over every text of a request, and
 * request_has_unresolved_vars is the pre-flight test over a narrower set of parts. The views
 * differ on variables with blank values: the pre-flight counts them as unresolved, the name lists
 * do not. request_with_everything plants a distinct name in each part, so the expected lists show
 * which parts are read.
 */
#include "env/unresolved.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "env/env_fixture.hpp"

namespace tarmel::env {
namespace {

using test::make_env;
using test::make_request;
using test::row;
using test::var;

TEST(Unresolved, TextScansTable) {
  // An empty value, a value of spaces and a disabled variable cover each way a name can count as
  // unresolved.
  const Environment env =
      make_env({var("set", "v"), var("empty", ""), var("blank", "  "), var("off", "x", false)});
  struct Case {
    const char* text;
    bool has;                     // has_unresolved_vars
    std::set<std::string> names;  // scan_unresolved_vars
  } cases[] = {
      {"plain", false, {}},
      {"{{set}}", false, {}},
      {"{{empty}}", true, {}},  // blank value: pre-flight says unresolved, preview does not
      {"{{blank}}", true, {}},
      {"{{off}}", true, {"off"}},
      {"{{ missing }}/{{set}}/{{missing}}", true, {"missing"}},
      {"{{}} {{   }}", false, {}},     // blank names are skipped
      {"{{{x}}", false, {}},           // name holds a brace
      {"{{a\nb}}", false, {}},         // name holds a line feed
      {"{{\nname}}", true, {"name"}},  // the trimmed name is tested
      {"{{set}} {{ tail", false, {}},  // unclosed ends the scan
      {"{{ tail {{zz}}", false, {}},   // runs to the first "}}": name holds a brace
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_unresolved_vars(c.text, env), c.has) << c.text;
    // scan_unresolved_vars adds into the set it is given, so a fresh set per case keeps names from
    // earlier cases out.
    std::set<std::string> names;
    scan_unresolved_vars(c.text, env, names);
    EXPECT_EQ(names, c.names) << c.text;
  }
}

TEST(Unresolved, WithoutEnvironmentEveryNameCounts) {
  // With no environment any non-blank name is unresolved; blank names still never count.
  EXPECT_TRUE(has_unresolved_vars("x {{a}}", std::nullopt));
  EXPECT_FALSE(has_unresolved_vars("x {{ }}", std::nullopt));
  std::set<std::string> names;
  scan_unresolved_vars("{{b}}{{a}}{{b}}", std::nullopt, names);
  EXPECT_EQ(names, (std::set<std::string>{"a", "b"}));
  // Ascending byte order: non-ASCII names after ASCII ones, upper case before lower case.
  ApiRequest r = make_request("{{\xC3\xA9}}{{z}}{{Z}}{{a}}");
  EXPECT_EQ(collect_unresolved_vars(r, std::nullopt),
            (std::vector<std::string>{"Z", "a", "z", "\xC3\xA9"}));
}

// Names missing from the expected lists show what collect skips: off sits in a disabled param,
// mp_off in a disabled multipart field and ex in an extractor path.
ApiRequest request_with_everything() {
  ApiRequest r = make_request("{{host}}/p");
  r.params = {row("{{pk}}", "{{pv}}"), row("", "{{blank_key_value}}"), row("{{off}}", "", false),
              row("", "")};
  r.headers = {row("H", "{{hv}}")};
  r.auth = AuthConfig::ApiKey{"{{ak}}", "{{av}}", ApiKeyLocation::query};
  r.body.raw = "{{raw}}";
  r.body.url_encoded = {row("u", "{{uv}}")};
  r.body.multipart = {FormField::file("f", "{{path}}"), FormField{false, "{{mp_off}}", "", false}};
  r.extractors = {ResponseExtractor{true, ExtractorSource::body, "{{ex}}", "v", false}};
  return r;
}

TEST(Unresolved, CollectIsSortedUniqueOverEveryScannedText) {
  ApiRequest r = request_with_everything();
  // pv now appears in both the URL and a param value, yet it is listed once.
  r.url = "{{host}}/{{pv}}";
  EXPECT_EQ(collect_unresolved_vars(r, std::nullopt),
            (std::vector<std::string>{"ak", "av", "blank_key_value", "host", "hv", "path", "pk",
                                      "pv", "raw", "uv"}));
  // pv has an empty value but still drops out of the list, unlike in the pre-flight check, which
  // counts blank values as unresolved.
  const Environment env = make_env({var("host", "h"), var("pv", ""), var("ak", "k")});
  EXPECT_EQ(collect_unresolved_vars(r, env),
            (std::vector<std::string>{"av", "blank_key_value", "hv", "path", "pk", "raw", "uv"}));
}

TEST(Unresolved, CollectReadsEachAuthKind) {
  ApiRequest r = make_request("h");
  // Each auth kind is read through its own text fields: both Basic fields, the Bearer token, and
  // the API key's name and value.
  r.auth = AuthConfig::Basic{"{{u}}", "{{p}}"};
  EXPECT_EQ(collect_unresolved_vars(r, std::nullopt), (std::vector<std::string>{"p", "u"}));
  r.auth = AuthConfig::Bearer{"{{t}}"};
  EXPECT_EQ(collect_unresolved_vars(r, std::nullopt), (std::vector<std::string>{"t"}));
  r.auth = AuthConfig::ApiKey{"{{k}}", "{{v}}", ApiKeyLocation::header};
  EXPECT_EQ(collect_unresolved_vars(r, std::nullopt), (std::vector<std::string>{"k", "v"}));
}

TEST(Unresolved, PreflightReadsUrlBodyParamsHeadersAndAuthOnly) {
  const Environment env = make_env({var("token", "t"), var("empty", "")});
  ApiRequest r = make_request("https://h/{{token}}");
  // Every case starts from this request, which resolves fully with env, so a true result comes
  // from the single edit alone.
  EXPECT_FALSE(request_has_unresolved_vars(r, env));
  EXPECT_TRUE(request_has_unresolved_vars(r, std::nullopt));

  struct Case {
    const char* what;
    // The captureless lambdas in the table convert to this plain function pointer.
    void (*edit)(ApiRequest&);
    bool due;
  } cases[] = {
      {"enabled header", [](ApiRequest& q) { q.headers = {row("Authorization", "{{missing}}")}; },
       true},
      {"disabled header", [](ApiRequest& q) { q.headers = {row("A", "{{missing}}", false)}; },
       false},
      {"header key only", [](ApiRequest& q) { q.headers = {row("{{missing}}", "")}; }, true},
      {"param with blank key", [](ApiRequest& q) { q.params = {row(" ", "{{missing}}")}; }, true},
      {"blank-valued variable", [](ApiRequest& q) { q.url = "{{empty}}"; }, true},
      {"raw body in any mode", [](ApiRequest& q) { q.body.raw = "{{missing}}"; }, true},
      {"url-encoded row", [](ApiRequest& q) { q.body.url_encoded = {row("k", "{{missing}}")}; },
       false},
      {"multipart row",
       [](ApiRequest& q) { q.body.multipart = {FormField::text("k", "{{missing}}")}; }, false},
      {"extractor",
       [](ApiRequest& q) {
         q.extractors = {ResponseExtractor{true, ExtractorSource::body, "{{missing}}", "v", false}};
       },
       false},
      {"basic password",
       [](ApiRequest& q) {
         q.auth = AuthConfig::Basic{"u", "{{missing}}"};
       },
       true},
      {"api key in query",
       [](ApiRequest& q) {
         q.auth = AuthConfig::ApiKey{"k", "{{missing}}", ApiKeyLocation::query};
       },
       true},
      {"bearer", [](ApiRequest& q) { q.auth = AuthConfig::Bearer{"{{token}}"}; }, false},
  };
  // The pre-flight check reads enabled header keys and values, param values even under a blank
  // key, the raw body whatever the mode, and Basic and query API key auth. It does not read
  // url-encoded rows, multipart fields or extractor paths.
  for (const auto& c : cases) {
    // Each case edits its own copy, so edits do not pile up across cases.
    ApiRequest q = r;
    c.edit(q);
    EXPECT_EQ(request_has_unresolved_vars(q, env), c.due) << c.what;
  }
}

}  // namespace
}  // namespace tarmel::env
