/*
 * Checks export_curl, which renders an ApiRequest as a curl command or refuses it, and also checks
 * is_curl_command. The get helper builds a bare GET request. The exported helper turns the Result
 * into either the command or "error: " and the message, so every expectation is a single string.
 * The tables pin the shell quoting, the flags chosen for each method, body and auth, and the
 * refusals for framing headers or header bytes that curl would send differently from the send.
 * Round trips feed the output back to parse_curl_command to show it reads back unchanged.
 */
#include "curl/export.hpp"

#include <gtest/gtest.h>

#include "curl/parse.hpp"
#include "http_client/send_errors.hpp"

namespace tarmel::curl {
namespace {

// Only the URL is set and every other field keeps its default, which the first expectation shows
// is a GET with no headers or body.
ApiRequest get(std::string url) {
  ApiRequest r;
  r.url = std::move(url);
  return r;
}

// The command, or "error: " and the refusal.
std::string exported(const ApiRequest& r, env::EnvRef env = nullptr) {
  Result<std::string> text = export_curl(r, env);
  return text ? *text : "error: " + text.error();
}

TEST(CurlExport, Lines) {
  EXPECT_EQ(exported(get("https://h"), nullptr), "curl -X GET 'https://h/'");

  ApiRequest r = get("https://h/p");
  // The param joins the URL as a query, with the space written as '+'.
  r.params = {KeyValue::make("q", "a b")};
  // Of these four rows, only the two enabled rows with a non-blank name are written: the disabled
  // "Off" row and the row named " " are dropped, and the repeated name A keeps both values in
  // order. The quote in it's is closed, escaped and reopened as '\'' so the shell reads one
  // argument.
  r.headers = {KeyValue::make("A", "it's"), KeyValue{false, "Off", "x", ""},
               KeyValue::make(" ", "blank"), KeyValue::make("A", "2")};
  EXPECT_EQ(exported(r, nullptr),
            "curl -X GET 'https://h/p?q=a+b' \\\n  -H 'A: it'\\''s' \\\n  -H 'A: 2'");

  ApiRequest head = get("http://h/");
  head.method = HttpMethod::HEAD;
  // HEAD becomes -I rather than -X HEAD.
  EXPECT_EQ(exported(head, nullptr), "curl -I 'http://h/'");

  ApiRequest json = get("http://h/");
  json.method = HttpMethod::POST;
  json.body.body_type = BodyType::json;
  // A JSON body of only spaces writes the default Content-Type line but no --data-raw, while the
  // same spaces as raw text are sent as data.
  json.body.raw = "  ";
  EXPECT_EQ(exported(json, nullptr),
            "curl -X POST 'http://h/' \\\n  -H 'Content-Type: application/json'");
  json.body.body_type = BodyType::raw_text;
  EXPECT_EQ(exported(json, nullptr),
            "curl -X POST 'http://h/' \\\n  -H 'Content-Type: text/plain' \\\n  --data-raw '  '");
  json.body.body_type = BodyType::json;
  json.body.raw = "{}";
  // A Content-Type row in any letter case replaces the default one, so only the user's line
  // appears.
  json.headers = {KeyValue::make("content-type", "application/vnd.api+json")};
  EXPECT_EQ(exported(json, nullptr),
            "curl -X POST 'http://h/' \\\n  -H 'content-type: application/vnd.api+json' \\\n  "
            "--data-raw '{}'");

  ApiRequest form = get("http://h/");
  form.method = HttpMethod::POST;
  form.body.body_type = BodyType::form_url_encoded;
  // Form rows are URL-encoded and joined with '&', so "x y" gives x+y.
  form.body.url_encoded = {KeyValue::make("a", "1"), KeyValue::make("b", "x y")};
  EXPECT_EQ(
      exported(form, nullptr),
      "curl -X POST 'http://h/' \\\n  -H 'Content-Type: application/x-www-form-urlencoded' \\\n"
      "  --data-raw 'a=1&b=x+y'");

  ApiRequest multi = get("http://h/");
  multi.method = HttpMethod::POST;
  multi.body.body_type = BodyType::multipart;
  // A file part is written with -F and '@'. A text part uses --form-string, so a value starting
  // with '@' is sent as text and no local file is read.
  multi.body.multipart = {FormField::file("f", "/tmp/p.png"),
                          FormField::text("n", "@~/.ssh/id_rsa")};
  EXPECT_EQ(
      exported(multi, nullptr),
      "curl -X POST 'http://h/' \\\n  -F 'f=@/tmp/p.png' \\\n  --form-string 'n=@~/.ssh/id_rsa'");

  ApiRequest auth = get("http://h/");
  // Basic with a username writes -u 'u:', and with both fields empty no -u is written at all.
  // Below, a Bearer token is trimmed, an API key with a blank name adds nothing, and a query API
  // key is appended to the URL.
  auth.auth = AuthConfig::Basic{"u", ""};
  EXPECT_EQ(exported(auth, nullptr), "curl -X GET 'http://h/' \\\n  -u 'u:'");
  auth.auth = AuthConfig::Basic{"", ""};
  EXPECT_EQ(exported(auth, nullptr), "curl -X GET 'http://h/'");
  auth.auth = AuthConfig::Bearer{"  t  "};
  EXPECT_EQ(exported(auth, nullptr), "curl -X GET 'http://h/' \\\n  -H 'Authorization: Bearer t'");
  auth.auth = AuthConfig::ApiKey{" ", "v", ApiKeyLocation::header};
  EXPECT_EQ(exported(auth, nullptr), "curl -X GET 'http://h/'");
  auth.auth = AuthConfig::ApiKey{"key", "v", ApiKeyLocation::query};
  EXPECT_EQ(exported(auth, nullptr), "curl -X GET 'http://h/?key=v'");

  // {{base}} resolves from the enabled variable in env, and WS is written as -X WS like any other
  // method name.
  ApiRequest ws = get("{{base}}/x");
  ws.method = HttpMethod::WS;
  Environment env;
  env.variables = {EnvVar{true, "base", "https://h", false}};
  EXPECT_EQ(exported(ws, env), "curl -X WS 'https://h/x'");
  ws.method = HttpMethod::GET;
  EXPECT_EQ(exported(ws, env), "curl -X GET 'https://h/x'");
  // Unresolved, the URL does not parse: its parameters are still written.
  ws.url = "{{host}}:{{port}}/x";
  ws.params = {KeyValue::make("q", "a b"), KeyValue::make("id", "{{id}}")};
  EXPECT_EQ(exported(ws, nullptr), "curl -g -X GET 'https://{{host}}:{{port}}/x?q=a+b&id={{id}}'");
  // A value with a placeholder and query syntax beside it reads back as written.
  ws.params = {KeyValue::make("q", "a&b=1+{{id}}%41")};
  // Parsing the exported command must give back the one row unchanged, so the export has to keep
  // the '&', '=', '+' and '%41' in the value from being read as query syntax.
  Result<ApiRequest> back = parse_curl_command(exported(ws, nullptr));
  ASSERT_TRUE(back);
  ASSERT_FALSE(back->params.empty());
  EXPECT_EQ(back->params[0], KeyValue::make("q", "a&b=1+{{id}}%41"));
}

// What curl would do beyond the send: read the URL as patterns, turn a header value into
// several lines or a name into a file of headers, drop an empty header, refuse HEAD data.
TEST(CurlExport, SendsNoMoreThanTheSend) {
  // The expected refusal for unsafe header text is the message the HTTP client's
  // exchange_error_text gives for an invalid_request transfer, so export and send word it the
  // same.
  http_client::TransferResult refused_result;
  refused_result.status = http_client::TransferStatus::invalid_request;
  const std::string refused = "error: " + http_client::exchange_error_text(refused_result);
  // Builds a GET with one header row. Passing enabled as false lets the table show that a disabled
  // row is dropped without being checked.
  auto with_header = [](std::string key, std::string value, bool enabled = true) {
    ApiRequest r = get("http://h/");
    r.headers = {KeyValue{enabled, std::move(key), std::move(value), ""}};
    return r;
  };
  auto with_auth = [](AuthConfig auth) {
    ApiRequest r = get("http://h/");
    r.auth = std::move(auth);
    return r;
  };
  // Fills all three body kinds, so each HEAD case shows that no body data is written whatever the
  // type; at most a Content-Type line remains.
  auto head_with = [](BodyType type, std::string raw) {
    ApiRequest r = get("http://h/");
    r.method = HttpMethod::HEAD;
    r.body.body_type = type;
    r.body.raw = std::move(raw);
    r.body.url_encoded = {KeyValue::make("a", "1")};
    r.body.multipart = {FormField::text("n", "v")};
    return r;
  };
  // A POST with the one header and the body.
  auto framed = [](std::string key, std::string value, BodyType type, std::string raw) {
    ApiRequest r = get("http://h/");
    r.method = HttpMethod::POST;
    r.headers = {KeyValue::make(std::move(key), std::move(value))};
    r.body.body_type = type;
    r.body.raw = std::move(raw);
    return r;
  };
  // A GET carries no body, so its Content-Length 7 is reported against a request with no body
  // rather than compared with 0.
  ApiRequest get_length = framed("Content-Length", "7", BodyType::none, "");
  get_length.method = HttpMethod::GET;
  ApiRequest head_length = framed("Content-Length", "3", BodyType::raw_text, "abc");
  head_length.method = HttpMethod::HEAD;
  // The form row "a" = "b c" encodes to a=b+c, which is 5 bytes, so Content-Length 5 agrees and
  // the command is written.
  ApiRequest form_length = framed("content-length", "5", BodyType::form_url_encoded, "");
  form_length.body.url_encoded = {KeyValue::make("a", "b c")};
  // With only text parts, the length is checked against the encoded multipart size (157 bytes
  // here). Adding a file part makes any Content-Length a refusal, while Transfer-Encoding chunked
  // lets the same parts through.
  ApiRequest text_parts = framed("Content-Length", "10", BodyType::multipart, "");
  text_parts.body.multipart = {FormField::text("n", "v")};
  ApiRequest file_parts = text_parts;
  file_parts.body.multipart.push_back(FormField::file("f", "/tmp/x"));
  ApiRequest chunked_parts = file_parts;
  chunked_parts.headers = {KeyValue::make("Transfer-Encoding", "chunked")};
  ApiRequest both = framed("Content-Length", "3", BodyType::raw_text, "abc");
  both.headers.push_back(KeyValue::make("Transfer-Encoding", "chunked"));
  // Shared prefix of the length-mismatch messages.
  const std::string says = "error: HTTP error: Content-Length header says ";
  // Each row names the case, the request, and the command or error text exported must give.
  struct Case {
    const char* what;
    ApiRequest request;
    std::string expected;
  } cases[] = {
      {"length 0 with a body", framed("Content-Length", "0", BodyType::raw_text, "abc"),
       says + "0 bytes but the body is 3 bytes"},
      {"length past the body", framed("Content-Length", "5", BodyType::json, "abc"),
       says + "5 bytes but the body is 3 bytes"},
      {"length without a body", framed("Content-Length", "7", BodyType::none, ""),
       says + "7 bytes but the body is 0 bytes"},
      {"length on a GET", get_length, says + "7 bytes but the request has no body"},
      {"length on a HEAD", head_length, says + "3 bytes but the request has no body"},
      {"length not a count", framed("Content-Length", "3x", BodyType::raw_text, "abc"),
       "error: HTTP error: Content-Length header `3x` is not a byte count; the body is 3 bytes"},
      {"gzip framing", framed("Transfer-Encoding", "gzip", BodyType::raw_text, "abc"),
       "error: HTTP error: Transfer-Encoding header `gzip` cannot frame the body: only chunked "
       "can be sent"},
      {"both framings", both,
       "error: HTTP error: Transfer-Encoding and Content-Length headers cannot be sent together"},
      {"multipart text parts", text_parts, says + "10 bytes but the body is 157 bytes"},
      {"multipart attachments", file_parts,
       "error: HTTP error: Content-Length header cannot frame a body with attachments"},
      {"length agrees", framed("Content-Length", " 3 ", BodyType::raw_text, "abc"),
       "curl -X POST 'http://h/' \\\n  -H 'Content-Length:  3 ' \\\n  -H 'Content-Type: "
       "text/plain' \\\n  --data-raw 'abc'"},
      {"form length agrees", form_length,
       "curl -X POST 'http://h/' \\\n  -H 'content-length: 5' \\\n  -H 'Content-Type: "
       "application/x-www-form-urlencoded' \\\n  --data-raw 'a=b+c'"},
      {"blank body framed", framed("Content-Length", "2", BodyType::json, "  "),
       "curl -X POST 'http://h/' \\\n  -H 'Content-Length: 2' \\\n  -H 'Content-Type: "
       "application/json' \\\n  --data-raw '  '"},
      {"chunked without a body", framed("Transfer-Encoding", "chunked", BodyType::none, ""),
       "curl -X POST 'http://h/' \\\n  -H 'Transfer-Encoding: chunked' \\\n  -H 'Content-Type:' "
       "\\\n  --data-raw ''"},
      {"chunked empty text", framed("Transfer-Encoding", "chunked", BodyType::raw_text, ""),
       "curl -X POST 'http://h/' \\\n  -H 'Transfer-Encoding: chunked' \\\n  -H 'Content-Type: "
       "text/plain' \\\n  --data-raw ''"},
      {"chunked attachments", chunked_parts,
       "curl -X POST 'http://h/' \\\n  -H 'Transfer-Encoding: chunked' \\\n  --form-string "
       "'n=v' \\\n  -F 'f=@/tmp/x'"},
      {"brackets in the path", get("http://h/a[1]"), "curl -g -X GET 'http://h/a[1]'"},
      {"braces in the query", get("http://h/?f={x}"), "curl -g -X GET 'http://h/?f={x}'"},
      {"placeholder left", get("{{base}}/x"), "curl -g -X GET 'https://{{base}}/x'"},
      {"LF in a value", with_header("X-A", "1\nX-B: 2"), refused},
      {"CR in a value", with_header("X-A", "1\rX-B: 2"), refused},
      {"byte outside ASCII", with_header("X-A", "\xC3\xA9"), refused},
      {"name reading a file", with_header("@/etc/hosts", "x"), refused},
      {"name with a space", with_header("X A", "x"), refused},
      {"LF in a token", with_auth(AuthConfig::Bearer{"a\nb"}), refused},
      {"LF in a key name", with_auth(AuthConfig::ApiKey{"a\nb", "v", ApiKeyLocation::header}),
       refused},
      {"disabled row dropped", with_header("X-A", "1\nX-B: 2", false), "curl -X GET 'http://h/'"},
      {"empty value", with_header("X-E", ""), "curl -X GET 'http://h/' \\\n  -H 'X-E;'"},
      {"blank value", with_header("X-E", " \t"), "curl -X GET 'http://h/' \\\n  -H 'X-E;'"},
      {"HEAD json", head_with(BodyType::json, "{}"),
       "curl -I 'http://h/' \\\n  -H 'Content-Type: application/json'"},
      {"HEAD text", head_with(BodyType::raw_text, "x"),
       "curl -I 'http://h/' \\\n  -H 'Content-Type: text/plain'"},
      {"HEAD form", head_with(BodyType::form_url_encoded, ""),
       "curl -I 'http://h/' \\\n  -H 'Content-Type: application/x-www-form-urlencoded'"},
      {"HEAD multipart", head_with(BodyType::multipart, ""), "curl -I 'http://h/'"},
  };
  // exported uses its nullptr default environment here, so placeholders stay unresolved; c.what
  // labels the failing row.
  for (const auto& c : cases) EXPECT_EQ(exported(c.request), c.expected) << c.what;
}

// Each value needs quoting in a different place: a single and double quotes in a header, a quote
// and a colon in the Basic credentials, a newline and a leading '@' in a text part, and a space in
// a file path. The parser must recover each one exactly.
TEST(CurlExport, RoundTripThroughParser) {
  ApiRequest r = get("http://h/p");
  r.method = HttpMethod::PUT;
  r.headers = {KeyValue::make("X-Q", "it's \"q\"")};
  r.auth = AuthConfig::Basic{"us'er", "p:w"};
  r.body.body_type = BodyType::multipart;
  r.body.multipart = {FormField::text("t", "@x\nline"), FormField::file("f", "/tmp/a b.png")};
  Result<ApiRequest> back = parse_curl_command(exported(r, nullptr));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->method, HttpMethod::PUT);
  EXPECT_EQ(back->url, "http://h/p");
  // front() and ASSERT_GE are used rather than whole-list equality because the parser appends a
  // blank trailing row to each list, as the parser tests show.
  EXPECT_EQ(back->headers.front(), KeyValue::make("X-Q", "it's \"q\""));
  EXPECT_EQ(back->auth, AuthConfig(AuthConfig::Basic{"us'er", "p:w"}));
  ASSERT_GE(back->body.multipart.size(), 2u);
  EXPECT_EQ(back->body.multipart[0], FormField::text("t", "@x\nline"));
  EXPECT_EQ(back->body.multipart[1], FormField::file("f", "/tmp/a b.png"));
}

// A path holding what -F reads as syntax is quoted, and reads back as the same path.
TEST(CurlExport, FormFileNames) {
  // Each row pairs a file path with the exact -F argument after shell quoting.
  const struct {
    const char* path;
    const char* argument;
  } cases[] = {
      {"/tmp/a b.png", "'f=@/tmp/a b.png'"},
      {"/dir/a;type=x", "'f=@\"/dir/a;type=x\"'"},
      {"/dir/a,b", "'f=@\"/dir/a,b\"'"},
      {"/dir/q\"u\\o'te", "'f=@\"/dir/q\\\"u\\\\o'\\''te\"'"},
      {" /dir/pad ", "'f=@\" /dir/pad \"'"},
      {"\"lead", "'f=@\"\\\"lead\"'"},
  };
  for (const auto& c : cases) {
    ApiRequest r = get("http://h/");
    r.method = HttpMethod::POST;
    r.body.body_type = BodyType::multipart;
    r.body.multipart = {FormField::file("f", c.path)};
    const std::string command = exported(r);
    EXPECT_EQ(command, std::string("curl -X POST 'http://h/' \\\n  -F ") + c.argument) << c.path;
    Result<ApiRequest> back = parse_curl_command(command);
    ASSERT_TRUE(back) << c.path;
    ASSERT_FALSE(back->body.multipart.empty()) << c.path;
    EXPECT_EQ(back->body.multipart[0], FormField::file("f", c.path)) << c.path;
  }
}

// Plain curl is accepted alone or followed by a space, tab or backslash-newline, after leading
// spaces or a "$" prompt, and curl.exe is accepted only with an argument. Uppercase, a bare line
// break after the word, a longer word and other programs are rejected.
TEST(IsCurlCommand, Table) {
  for (const char* yes :
       {"curl", "  curl -X GET x", "curl\tx", "$ curl x", "$curl x", "curl.exe x", "curl\\\nx"})
    EXPECT_TRUE(is_curl_command(yes)) << yes;
  for (const char* no : {"", "CURL x", "curl.exe", "curl\n", "curlx", "wget x"})
    EXPECT_FALSE(is_curl_command(no)) << no;
}

}  // namespace
}  // namespace tarmel::curl
