/*
 * Tests snippet generation from an ApiRequest for curl, axios, fetch, Python requests, Go and
 * Dart, mostly by searching the output for expected fragments, with full golden text for a plain
 * GET. Small builders make a named request, a POST with a JSON body and an environment of enabled
 * variables. The gen helper turns a failed Result into an "error: " string, so errors and snippets
 * compare alike as text. The cases cover language keys, body kinds, auth, multipart, query
 * building around {{var}} placeholders, the escaping each language needs, JSON bodies whose
 * numbers a language would alter, and the number and literal helpers themselves.
 */
#include "codegen/generate.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "codegen/json_numbers.hpp"
#include "codegen/literals.hpp"
#include "codegen/snippet_input.hpp"
#include "curl/export.hpp"
#include "json/parse.hpp"
#include "model/request_json.hpp"

namespace tarmel::codegen {
namespace {

// Sets only name, method and URL; headers, body and auth stay default, so each test adds just what
// it checks.
ApiRequest request(HttpMethod method, std::string url) {
  ApiRequest r;
  r.name = "R";
  r.method = method;
  r.url = std::move(url);
  return r;
}

// The raw text is stored as given, even when it is not valid JSON, so tests can reach the
// generators' fallback paths.
ApiRequest json_request(std::string body) {
  ApiRequest r = request(HttpMethod::POST, "https://h/p");
  r.body.body_type = BodyType::json;
  r.body.raw = std::move(body);
  return r;
}

// With resolve true, placeholders are filled from env; a failed Result comes back as "error: "
// plus its message, so a test can compare error text with EXPECT_EQ.
std::string gen(std::string_view lang, const ApiRequest& r, const Environment* env = nullptr,
                bool resolve = true) {
  Result<std::string> s = generate_snippet(lang, r, env, resolve);
  return s ? *s : "error: " + s.error();
}

// Each pair becomes an EnvVar whose first flag is true and last flag false, in the order given.
Environment environment(std::vector<std::pair<std::string, std::string>> vars) {
  Environment e;
  e.name = "E";
  for (auto& [k, v] : vars) e.variables.push_back(EnvVar{true, k, v, false});
  return e;
}

// Keys match case-insensitively, and "curl" gives the same text as export_curl with no
// environment. An unknown key is neither trimmed nor aliased, and the error quotes it lower-cased,
// leading space included, as the "JavaScript" and " python" cases show.
TEST(GenerateSnippet, LanguageKeys) {
  const ApiRequest r = request(HttpMethod::GET, "https://h/");
  const std::string curl = *curl::export_curl(r, nullptr);
  EXPECT_EQ(gen("CURL", r), curl);
  EXPECT_EQ(gen("Curl", r), curl);
  EXPECT_EQ(gen("PYTHON", r), gen("python", r));
  EXPECT_EQ(gen("py", r), "error: Ngôn ngữ chưa hỗ trợ: py");
  EXPECT_EQ(gen(" python", r), "error: Ngôn ngữ chưa hỗ trợ:  python");
  EXPECT_EQ(gen("JavaScript", r), "error: Ngôn ngữ chưa hỗ trợ: javascript");
  EXPECT_EQ(gen("", r), "error: Ngôn ngữ chưa hỗ trợ: ");
}

// The Go golden text ends with a newline and the others do not, so any edit to a template must
// keep each one's ending.
TEST(GenerateSnippet, PlainGetGolden) {
  const ApiRequest r = request(HttpMethod::GET, "https://h/x");
  EXPECT_EQ(gen("axios", r),
            "import axios from \"axios\";\n\nconst { data, status } = await axios.request({\n"
            "  method: \"GET\",\n  url: \"https://h/x\",\n});\n\nconsole.log(status, data);");
  EXPECT_EQ(
      gen("python", r),
      "import requests\n\nurl = \"https://h/x\"\n\nresponse = requests.request(\"GET\", url)\n"
      "print(response.status_code, response.text)");
  EXPECT_EQ(gen("fetch", r),
            "const response = await fetch(\"https://h/x\", {\n  method: \"GET\",\n});\n\n"
            "const data = await response.json();\nconsole.log(response.status, data);");
  EXPECT_EQ(gen("go", r),
            "package main\n\nimport (\n\t\"fmt\"\n\t\"io\"\n\t\"net/http\"\n)\n\nfunc main() {\n"
            "\treq, err := http.NewRequest(\"GET\", \"https://h/x\", nil)\n\tif err != nil "
            "{\n\t\tpanic(err)\n\t}\n"
            "\n\tresp, err := http.DefaultClient.Do(req)\n\tif err != nil {\n\t\tpanic(err)\n\t}\n"
            "\tdefer resp.Body.Close()\n\n\tbody, _ := io.ReadAll(resp.Body)\n"
            "\tfmt.Println(resp.StatusCode, string(body))\n}\n");
  EXPECT_EQ(gen("dart", r),
            "import 'dart:convert';\nimport 'package:http/http.dart' as http;\n\n"
            "Future<void> main() async {\n  final uri = Uri.parse('https://h/x');\n"
            "  final request = http.Request('GET', uri);\n"
            "  final streamed = await request.send();\n"
            "  final response = await http.Response.fromStream(streamed);\n"
            "  print('${response.statusCode}: ${response.body}');\n}");
}

// Each language embeds a JSON body in its own way: axios and fetch re-indent the parsed value,
// Dart sends the compact text, Python builds a literal passed as json= with no Content-Type
// header, and Go keeps the raw text. Unparsable JSON falls back to a string, and Python then uses
// data=. A blank body is dropped by axios and Python, but Go still sends its two spaces.
TEST(GenerateSnippet, JsonBodyForms) {
  const ApiRequest r = json_request("[1, 2]");
  EXPECT_NE(gen("axios", r).find("  data: [\n    1,\n    2\n  ],\n"), std::string::npos);
  EXPECT_NE(gen("fetch", r).find("  body: JSON.stringify([\n    1,\n    2\n  ]),\n"),
            std::string::npos);
  EXPECT_NE(gen("dart", r).find("  request.body = '[1,2]';\n"), std::string::npos);
  const std::string py = gen("python", r);
  EXPECT_NE(py.find("payload = [\n    1,\n    2\n]\n"), std::string::npos);
  EXPECT_NE(py.find("json=payload)"), std::string::npos);
  EXPECT_EQ(py.find("Content-Type"), std::string::npos);
  EXPECT_NE(gen("go", r).find("\tpayload := strings.NewReader(\"[1, 2]\")\n"), std::string::npos);

  const ApiRequest bad = json_request("not json");
  EXPECT_NE(gen("axios", bad).find("  data: \"not json\","), std::string::npos);
  EXPECT_NE(gen("python", bad).find("payload = \"not json\""), std::string::npos);
  EXPECT_NE(gen("python", bad).find("data=payload)"), std::string::npos);

  const ApiRequest blank = json_request("  ");
  EXPECT_EQ(gen("axios", blank).find("data:"), std::string::npos);
  EXPECT_EQ(gen("python", blank).find("payload"), std::string::npos);
  EXPECT_NE(gen("go", blank).find("strings.NewReader(\"  \")"), std::string::npos);
}

// Basic auth maps to each client's own form: axios uses its auth option and no header, fetch and
// Dart write a ready Authorization header, Go calls SetBasicAuth, and Python passes an auth tuple.
// With resolve off and a placeholder in the credentials, fetch shows a base64 placeholder instead
// of encoding. A blank bearer token produces no headers object at all.
TEST(GenerateSnippet, AuthAndHeaders) {
  ApiRequest r = request(HttpMethod::GET, "https://h/");
  r.auth = AuthConfig::Basic{"u", "p"};
  EXPECT_NE(gen("axios", r).find("  auth: { username: \"u\", password: \"p\" },"),
            std::string::npos);
  EXPECT_EQ(gen("axios", r).find("Authorization"), std::string::npos);
  EXPECT_NE(gen("fetch", r).find("\"Authorization\": \"Basic dTpw\","), std::string::npos);
  EXPECT_NE(gen("dart", r).find("'Authorization': 'Basic dTpw',"), std::string::npos);
  EXPECT_NE(gen("go", r).find("\treq.SetBasicAuth(\"u\", \"p\")\n"), std::string::npos);
  EXPECT_NE(gen("python", r).find("auth=(\"u\", \"p\"))"), std::string::npos);
  // requests would encode str credentials as Latin-1; the send's are UTF-8.
  r.auth = AuthConfig::Basic{"u", "p\xC3\xA9"};
  EXPECT_NE(gen("python", r).find("auth=(\"u\", \"p\xC3\xA9\".encode(\"utf-8\")))"),
            std::string::npos);
  r.auth = AuthConfig::Basic{"{{user}}", "p"};
  EXPECT_NE(gen("fetch", r, nullptr, false).find("\"Basic <base64({{user}}:p)>\""),
            std::string::npos);
  r.auth = AuthConfig::Bearer{"  "};
  EXPECT_EQ(gen("fetch", r).find("headers"), std::string::npos);

  ApiRequest form = request(HttpMethod::POST, "https://h/");
  form.body.body_type = BodyType::form_url_encoded;
  form.body.url_encoded = {KeyValue::make("a", "1")};
  // Every language names the urlencoded type for a form body, and Go adds net/url and strings to
  // its sorted import list.
  for (const char* lang : {"axios", "fetch", "dart", "go", "python"})
    EXPECT_NE(gen(lang, form).find("application/x-www-form-urlencoded"), std::string::npos) << lang;
  EXPECT_NE(gen("go", form).find("\t\"net/http\"\n\t\"net/url\"\n\t\"strings\"\n)"),
            std::string::npos);
}

// The file path holds a newline and U+2028; fetch must write both as escapes. fetch drops the
// user's multipart Content-Type so the boundary FormData sets is kept, and Go builds the type from
// its writer. Go leaves the file field out entirely, Python lists data before files, and an empty
// file path becomes the Dart placeholder 'path/to/file'.
TEST(GenerateSnippet, Multipart) {
  ApiRequest r = request(HttpMethod::POST, "https://h/");
  r.body.body_type = BodyType::multipart;
  r.body.multipart = {FormField::file("f", "/tmp/a\nalert(1)\xE2\x80\xA8x"),
                      FormField::text("n", "v")};
  r.headers = {KeyValue::make("Content-Type", "multipart/form-data")};
  const std::string fetch = gen("fetch", r);
  // The path stays on the comment's line.
  EXPECT_NE(fetch.find("// Replace with File / Blob instance for /tmp/a\\nalert(1)\\u2028x\n"),
            std::string::npos);
  EXPECT_EQ(fetch.find("Content-Type"), std::string::npos);
  const std::string go = gen("go", r);
  EXPECT_NE(go.find("\t\"bytes\"\n\t\"fmt\"\n\t\"io\"\n\t\"mime/multipart\"\n\t\"net/http\"\n)"),
            std::string::npos);
  EXPECT_NE(go.find("\t_ = writer.WriteField(\"n\", \"v\")\n"), std::string::npos);
  EXPECT_EQ(go.find("\"f\""), std::string::npos);
  EXPECT_NE(go.find("req.Header.Set(\"Content-Type\", writer.FormDataContentType())"),
            std::string::npos);
  const std::string py = gen("python", r);
  EXPECT_LT(py.find("data = {"), py.find("files = {"));
  EXPECT_NE(py.find("response = requests.request(\"POST\", url, data=data, files=files)"),
            std::string::npos);
  EXPECT_NE(gen("axios", r).find("form.append(\"f\", fileBlob);"), std::string::npos);
  // Text fields alone stay multipart in Python.
  r.body.multipart = {FormField::text("n", "v")};
  EXPECT_NE(gen("python", r)
                .find("files = {\n    \"n\": (None, \"v\"),\n}\n\nresponse = "
                      "requests.request(\"POST\", url, files=files)"),
            std::string::npos);
  r.body.multipart = {FormField::file("f", "")};
  EXPECT_NE(gen("dart", r).find("http.MultipartFile.fromPath('f', 'path/to/file')"),
            std::string::npos);
}

// The disabled param and the one with a blank key are left out of both URLs; spaces become '+',
// and with resolve on the environment's values replace {{base}} and {{id}}.
TEST(GenerateSnippet, UrlWithAndWithoutVariables) {
  ApiRequest r = request(HttpMethod::GET, "{{base}}/users?old=1");
  r.params = {KeyValue::make("q", "a b"), KeyValue::make("id", "{{id}}"), KeyValue::make("k", ""),
              KeyValue{false, "off", "x", ""}, KeyValue::make(" ", " ")};
  const Environment env = environment({{"base", "https://h"}, {"id", "7"}});
  EXPECT_NE(gen("python", r, &env, false).find("url = \"{{base}}/users?q=a+b&id={{id}}&k\""),
            std::string::npos);
  EXPECT_NE(gen("python", r, &env, true).find("url = \"https://h/users?old=1&q=a+b&id=7&k=\""),
            std::string::npos);
  // A query API key is appended after the params, and its empty value still gives "key=".
  r.auth = AuthConfig::ApiKey{"key", "", ApiKeyLocation::query};
  EXPECT_EQ(snippet_url(r), "{{base}}/users?q=a+b&id={{id}}&k&key=");
  // Only complete {{...}} pairs are kept as written: lone or unmatched braces, '&', '=', '+', '%'
  // and each byte of a multi-byte character are percent-encoded, while a space becomes '+'. In
  // "{{{x}}}" the inner pair is kept and the outer braces are encoded.
  EXPECT_EQ(percent_encode_keep_vars("a b&c"), "a+b%26c");
  EXPECT_EQ(percent_encode_keep_vars("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(percent_encode_keep_vars("x{{y}}"), "x{{y}}");
  EXPECT_EQ(percent_encode_keep_vars("{y}"), "%7By%7D");
  // Around a placeholder every byte is encoded, so that the query reads back as written.
  EXPECT_EQ(percent_encode_keep_vars("a&b=1+{{id}}%"), "a%26b%3D1%2B{{id}}%25");
  EXPECT_EQ(percent_encode_keep_vars("{{a}}{{ b }}"), "{{a}}{{ b }}");
  EXPECT_EQ(percent_encode_keep_vars("{{{x}}}"), "%7B{{x}}%7D");
  EXPECT_EQ(percent_encode_keep_vars("{{x"), "%7B%7Bx");
}

// True when piece occurs anywhere in text.
bool has(const std::string& text, std::string_view piece) {
  return text.find(piece) != std::string::npos;
}

// Go refuses a byte order mark anywhere but at the start of a file.
TEST(GoSnippet, ByteOrderMarkEscaped) {
  const std::string bom = "\xEF\xBB\xBF";
  ApiRequest r = json_request("\"" + bom + "x\"");
  r.url = "https://h/" + bom;
  r.headers = {KeyValue::make("X-" + bom, "v")};
  const std::string go = gen("go", r);
  EXPECT_FALSE(has(go, bom));
  EXPECT_TRUE(has(go, "strings.NewReader(\"\\\"\\ufeffx\\\"\")")) << go;
  EXPECT_TRUE(has(go, "req.Header.Set(\"X-\\ufeff\", \"v\")")) << go;
  r.body.body_type = BodyType::form_url_encoded;
  r.body.url_encoded = {KeyValue::make("k", bom + bom)};
  EXPECT_TRUE(has(gen("go", r), "form.Set(\"k\", \"\\ufeff\\ufeff\")"));
}

// fetch throws on a GET or HEAD request with a body: the body is left out and said so.
TEST(FetchSnippet, NoBodyOnGetOrHead) {
  // left_out means a body was set but fetch prints only the note; no_body means the raw text is
  // empty or blank, so neither a note nor a body appears; sent means a body line is written. Every
  // case fills raw, url_encoded and multipart, so only body_type decides which one is used.
  enum Expect { left_out, no_body, sent };
  struct Case {
    HttpMethod method;
    BodyType type;
    const char* raw;
    Expect expect;
  } cases[] = {
      {HttpMethod::GET, BodyType::json, "{\"a\": 1}", left_out},
      {HttpMethod::HEAD, BodyType::raw_text, "x", left_out},
      {HttpMethod::GET, BodyType::form_url_encoded, "", left_out},
      {HttpMethod::GET, BodyType::multipart, "", left_out},
      {HttpMethod::GET, BodyType::json, "  ", no_body},
      {HttpMethod::GET, BodyType::raw_text, "", no_body},
      {HttpMethod::POST, BodyType::json, "{\"a\": 1}", sent},
      {HttpMethod::DELETE, BodyType::raw_text, "x", sent},
  };
  for (const auto& c : cases) {
    ApiRequest r = request(c.method, "https://h/");
    r.body.body_type = c.type;
    r.body.raw = c.raw;
    r.body.url_encoded = {KeyValue::make("a", "1")};
    r.body.multipart = {FormField::text("n", "v")};
    const std::string fetch = gen("fetch", r);
    const std::string note = "\n  // fetch cannot send a body with a " +
                             std::string(http_method_name(c.method)) + " request.\n});";
    EXPECT_EQ(has(fetch, note), c.expect == left_out) << fetch;
    EXPECT_EQ(has(fetch, "\n  body"), c.expect == sent) << fetch;
    if (c.expect == left_out) {
      EXPECT_FALSE(has(fetch, "URLSearchParams") || has(fetch, "FormData")) << fetch;
    }
  }
}

// requests would encode a str body as Latin-1 (or fail outside it); the send sends UTF-8.
TEST(PythonSnippet, TextBodiesAsUtf8) {
  // Text containing non-ASCII characters gets .encode("utf-8"), while plain ASCII stays a str with
  // its newline escaped. Unparsable JSON takes the same text path as raw text.
  struct Case {
    BodyType type;
    const char* raw;
    const char* payload;
  } cases[] = {
      {BodyType::raw_text, "caf\xC3\xA9", "payload = \"caf\xC3\xA9\".encode(\"utf-8\")\n"},
      {BodyType::raw_text, "\xE6\xBC\xA2 \xF0\x9F\x99\x82",
       "payload = \"\xE6\xBC\xA2 \xF0\x9F\x99\x82\".encode(\"utf-8\")\n"},
      {BodyType::raw_text, "plain\n", "payload = \"plain\\n\"\n"},
      {BodyType::json, "not json \xE6\xBC\xA2",
       "payload = \"not json \xE6\xBC\xA2\".encode(\"utf-8\")\n"},
  };
  for (const auto& c : cases) {
    ApiRequest r = request(HttpMethod::POST, "https://h/");
    r.body.body_type = c.type;
    r.body.raw = c.raw;
    const std::string py = gen("python", r);
    EXPECT_TRUE(has(py, c.payload)) << py;
    EXPECT_TRUE(has(py, "data=payload)")) << py;
    // The body goes as text, so the request's Content-Type goes with it.
    EXPECT_TRUE(has(py, "\"Content-Type\": ")) << py;
  }
}

// A JSON body whose numbers the language's numbers would change is sent as its own text.
TEST(JsonBodySnippets, NumbersThatWouldChange) {
  // js_text marks numbers whose JavaScript value or spelling would differ from the text, such as
  // integers past 2^53, 1.0, 1e2, 1E21 and -0; python_text marks those Python would change too.
  // Numbers inside JSON strings never count. When Python falls back to the text, it sends an
  // explicit JSON Content-Type header.
  struct Case {
    const char* body;
    bool js_text;
    bool python_text;
  } cases[] = {
      {"[0.5, 3, -2, 1e-7, 1e+21]", false, false},
      {"{\"s\": \"1.0 12345678901234567890 \\\" 1e2\"}", false, false},
      {"[12345678901234567890]", true, false},
      {"[9007199254740993]", true, false},
      {"{\"a\": 1.0}", true, false},
      {"[1e2]", true, false},
      {"[1E21]", true, false},
      {"[-0]", true, false},
      {"[0.10000000000000000001]", true, true},
      {"[123456789012345678901234567890]", true, true},
      {"[1e-400]", true, true},
      {"[1e400]", true, true},
  };
  for (const auto& c : cases) {
    const ApiRequest r = json_request(c.body);
    const std::string fetch = gen("fetch", r);
    const std::string axios = gen("axios", r);
    const std::string py = gen("python", r);
    EXPECT_EQ(has(fetch, "  body: " + json_string_literal(c.body) + ","), c.js_text) << fetch;
    EXPECT_EQ(has(fetch, "JSON.stringify("), !c.js_text) << fetch;
    EXPECT_EQ(has(axios, "  data: " + json_string_literal(c.body) + ","), c.js_text) << axios;
    EXPECT_EQ(has(py, "payload = " + json_string_literal(c.body) + "\n"), c.python_text) << py;
    EXPECT_EQ(has(py, "json=payload"), !c.python_text) << py;
    EXPECT_EQ(has(py, "\"Content-Type\": \"application/json\""), c.python_text) << py;
  }
}

// The expected texts follow JavaScript's Number-to-String rule: the shortest digits that read back
// to the same double, exponent form from 1e21 upward and below 1e-6, and -0 written as "0".
TEST(JsonNumbers, JavaScriptText) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {1, "1"},
      {0.5, "0.5"},
      {1e21, "1e+21"},
      {1e-7, "1e-7"},
      {123e-20, "1.23e-18"},
      {1.5e300, "1.5e+300"},
      {100, "100"},
      {0.000001, "0.000001"},
      {123456789012345680000.0, "123456789012345680000"},
      {-0.0, "0"},
      {-1.5, "-1.5"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {0.1 + 0.2, "0.30000000000000004"},
      {9007199254740994.0, "9007199254740994"},
  };
  for (const auto& c : cases) EXPECT_EQ(js_number_text(c.value), c.text) << c.text;
}

TEST(Literals, Table) {
  EXPECT_EQ(json_string_literal("\"\t\x01/é"), "\"\\\"\\t\\u0001/é\"");
  EXPECT_EQ(dart_string_literal("it's $5"), "'it\\'s \\$5'");
  EXPECT_EQ(dart_string_literal("a\nb\\"), "'a\\nb\\\\'");
  auto v = json::parse_str("{\"a\":[1,true,null],\"b\":{},\"c\":0.5}");
  ASSERT_TRUE(v);
  EXPECT_EQ(json_to_python_literal(*v, 0),
            "{\n    \"a\": [\n        1,\n        True,\n        None\n    ],\n    \"b\": {},\n    "
            "\"c\": 0.5\n}");
  EXPECT_EQ(reindent_json("{\n  \"a\": 1\r\n}\n"), "{\n    \"a\": 1\n  }");
}

}  // namespace
}  // namespace tarmel::codegen
