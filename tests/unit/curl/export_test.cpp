#include "curl/export.hpp"

#include <gtest/gtest.h>

#include "curl/parse.hpp"

namespace tarmel::curl {
namespace {

ApiRequest get(std::string url) {
  ApiRequest r;
  r.url = std::move(url);
  return r;
}

TEST(CurlExport, Lines) {
  EXPECT_EQ(export_curl(get("https://h"), nullptr), "curl -X GET 'https://h/'");

  ApiRequest r = get("https://h/p");
  r.params = {KeyValue::make("q", "a b")};
  r.headers = {KeyValue::make("A", "it's"), KeyValue{false, "Off", "x", ""},
               KeyValue::make(" ", "blank"), KeyValue::make("A", "2")};
  EXPECT_EQ(export_curl(r, nullptr),
            "curl -X GET 'https://h/p?q=a+b' \\\n  -H 'A: it'\\''s' \\\n  -H 'A: 2'");

  ApiRequest head = get("http://h/");
  head.method = HttpMethod::HEAD;
  EXPECT_EQ(export_curl(head, nullptr), "curl -I 'http://h/'");

  ApiRequest json = get("http://h/");
  json.method = HttpMethod::POST;
  json.body.body_type = BodyType::json;
  json.body.raw = "  ";
  EXPECT_EQ(export_curl(json, nullptr),
            "curl -X POST 'http://h/' \\\n  -H 'Content-Type: application/json'");
  json.body.body_type = BodyType::raw_text;
  EXPECT_EQ(export_curl(json, nullptr),
            "curl -X POST 'http://h/' \\\n  -H 'Content-Type: text/plain' \\\n  --data-raw '  '");
  json.body.body_type = BodyType::json;
  json.body.raw = "{}";
  json.headers = {KeyValue::make("content-type", "application/vnd.api+json")};
  EXPECT_EQ(export_curl(json, nullptr),
            "curl -X POST 'http://h/' \\\n  -H 'content-type: application/vnd.api+json' \\\n  "
            "--data-raw '{}'");

  ApiRequest form = get("http://h/");
  form.method = HttpMethod::POST;
  form.body.body_type = BodyType::form_url_encoded;
  form.body.url_encoded = {KeyValue::make("a", "1"), KeyValue::make("b", "x y")};
  EXPECT_EQ(
      export_curl(form, nullptr),
      "curl -X POST 'http://h/' \\\n  -H 'Content-Type: application/x-www-form-urlencoded' \\\n"
      "  --data-raw 'a=1&b=x+y'");

  ApiRequest multi = get("http://h/");
  multi.method = HttpMethod::POST;
  multi.body.body_type = BodyType::multipart;
  multi.body.multipart = {FormField::file("f", "/tmp/p.png"),
                          FormField::text("n", "@~/.ssh/id_rsa")};
  EXPECT_EQ(
      export_curl(multi, nullptr),
      "curl -X POST 'http://h/' \\\n  -F 'f=@/tmp/p.png' \\\n  --form-string 'n=@~/.ssh/id_rsa'");

  ApiRequest auth = get("http://h/");
  auth.auth = AuthConfig::Basic{"u", ""};
  EXPECT_EQ(export_curl(auth, nullptr), "curl -X GET 'http://h/' \\\n  -u 'u:'");
  auth.auth = AuthConfig::Basic{"", ""};
  EXPECT_EQ(export_curl(auth, nullptr), "curl -X GET 'http://h/'");
  auth.auth = AuthConfig::Bearer{"  t  "};
  EXPECT_EQ(export_curl(auth, nullptr),
            "curl -X GET 'http://h/' \\\n  -H 'Authorization: Bearer t'");
  auth.auth = AuthConfig::ApiKey{" ", "v", ApiKeyLocation::header};
  EXPECT_EQ(export_curl(auth, nullptr), "curl -X GET 'http://h/'");
  auth.auth = AuthConfig::ApiKey{"key", "v", ApiKeyLocation::query};
  EXPECT_EQ(export_curl(auth, nullptr), "curl -X GET 'http://h/?key=v'");

  ApiRequest ws = get("{{base}}/x");
  ws.method = HttpMethod::WS;
  Environment env;
  env.variables = {EnvVar{true, "base", "https://h", false}};
  EXPECT_EQ(export_curl(ws, env), "curl -X WS 'https://h/x'");
  ws.method = HttpMethod::GET;
  EXPECT_EQ(export_curl(ws, env), "curl -X GET 'https://h/x'");
  // Unresolved, the URL does not parse: its parameters are still written.
  ws.url = "{{host}}:{{port}}/x";
  ws.params = {KeyValue::make("q", "a b"), KeyValue::make("id", "{{id}}")};
  EXPECT_EQ(export_curl(ws, nullptr), "curl -X GET 'https://{{host}}:{{port}}/x?q=a+b&id={{id}}'");
}

TEST(CurlExport, RoundTripThroughParser) {
  ApiRequest r = get("http://h/p");
  r.method = HttpMethod::PUT;
  r.headers = {KeyValue::make("X-Q", "it's \"q\"\nline")};
  r.auth = AuthConfig::Basic{"us'er", "p:w"};
  r.body.body_type = BodyType::multipart;
  r.body.multipart = {FormField::text("t", "@x"), FormField::file("f", "/tmp/a b.png")};
  Result<ApiRequest> back = parse_curl_command(export_curl(r, nullptr));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->method, HttpMethod::PUT);
  EXPECT_EQ(back->url, "http://h/p");
  EXPECT_EQ(back->headers.front(), KeyValue::make("X-Q", "it's \"q\"\nline"));
  EXPECT_EQ(back->auth, AuthConfig(AuthConfig::Basic{"us'er", "p:w"}));
  ASSERT_GE(back->body.multipart.size(), 2u);
  EXPECT_EQ(back->body.multipart[0], FormField::text("t", "@x"));
  EXPECT_EQ(back->body.multipart[1], FormField::file("f", "/tmp/a b.png"));
}

TEST(IsCurlCommand, Table) {
  for (const char* yes :
       {"curl", "  curl -X GET x", "curl\tx", "$ curl x", "$curl x", "curl.exe x", "curl\\\nx"})
    EXPECT_TRUE(is_curl_command(yes)) << yes;
  for (const char* no : {"", "CURL x", "curl.exe", "curl\n", "curlx", "wget x"})
    EXPECT_FALSE(is_curl_command(no)) << no;
}

}  // namespace
}  // namespace tarmel::curl
