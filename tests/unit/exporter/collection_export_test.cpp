/*
 * Checks the two collection exports. The native form must read back through collection_from_str.
 * The Postman form is parsed back to JSON and inspected item by item. Helpers build a request at a
 * folder path with a fixed URL, parse the Postman export, list an item array's names, and reach a
 * top-level item's request object.
 */
#include <gtest/gtest.h>

#include <string>

#include "exporter/collection_export.hpp"
#include "json/parse.hpp"
#include "json/write.hpp"
#include "model/collection_json.hpp"

using namespace tarmel;

namespace {

ApiRequest request(std::string name, FolderPath folder = {}) {
  ApiRequest r = new_request();
  r.name = std::move(name);
  r.folder_path = std::move(folder);
  r.url = "http://h/p";
  return r;
}

json::Value postman(const Collection& c) {
  auto v = json::parse_str(exporter::export_postman_collection(c));
  EXPECT_TRUE(v.ok());
  // A parse failure is recorded by EXPECT_TRUE, and a default value is returned so the test goes
  // on.
  return v.ok() ? std::move(*v) : json::Value{};
}

// Names of an item array, folders marked with a trailing "/".
std::vector<std::string> names(const json::Value& items) {
  std::vector<std::string> out;
  for (const auto& item : *items.as_array()) {
    // A folder is told from a request by its having an "item" member.
    out.push_back(*item.get("name")->as_string() + (item.get("item") ? "/" : ""));
  }
  return out;
}

const json::Value& req_of(const json::Value& doc, std::size_t i) {
  return *doc.get("item")->at(i)->get("request");
}

}  // namespace

TEST(CollectionExport, NativeIsTheStoredFormWithoutFinalLineFeed) {
  Collection c = Collection::make("Plain");
  c.requests.push_back(request("r"));
  const std::string text = exporter::export_native_collection(c);
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(text.find("\"description\""), std::string::npos);
  EXPECT_EQ(text.find("\"folders\""), std::string::npos);
  // A round trip through the native reader keeps the collection id.
  auto back = collection_from_str(text);
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(back->requests[0].params.empty());  // blank rows left out
  EXPECT_EQ(back->id, c.id);
}

TEST(CollectionExport, FolderOrder) {
  Collection c = Collection::make("C");
  // Declared folders come first in declared order, then top-level requests, then folders known
  // only from a request's path, so Z lands last. Inside A, the nested folder B precedes A's own
  // request, and the declared Empty folder still gets an empty item array.
  c.folders = {{"B"}, {"A"}, {"Empty"}};
  c.requests.push_back(request("top"));
  c.requests.push_back(request("deep", {"A", "B"}));
  c.requests.push_back(request("new", {"Z"}));
  c.requests.push_back(request("inA", {"A"}));
  json::Value doc = postman(c);
  EXPECT_EQ(names(*doc.get("item")), (std::vector<std::string>{"B/", "A/", "Empty/", "top", "Z/"}));
  const json::Value& a = *doc.get("item")->at(1)->get("item");
  EXPECT_EQ(names(a), (std::vector<std::string>{"B/", "inA"}));
  EXPECT_EQ(names(*a.at(0)->get("item")), (std::vector<std::string>{"deep"}));
  EXPECT_TRUE(doc.get("item")->at(2)->get("item")->as_array()->empty());
  const json::Value& info = *doc.get("info");
  EXPECT_EQ(*info.get("description")->as_string(), "");
  // info carries an empty description, the collection id as _postman_id, and the schema constant.
  EXPECT_EQ(*info.get("_postman_id")->as_string(), c.id.to_string());
  EXPECT_EQ(*info.get("schema")->as_string(), exporter::kPostmanSchemaUrl);
}

TEST(CollectionExport, RawUrlFromEnabledParams) {
  struct Case {
    std::string url;
    std::vector<KeyValue> params;
    std::string raw;
  };
  // raw is the URL without its old query plus the enabled params, written unencoded. An empty
  // value leaves just the key, an empty key gives "=v", and placeholders and spaces stay as typed.
  const Case cases[] = {
      {"http://h/p?old=1", {{true, "a", "1", ""}}, "http://h/p?a=1"},
      {"http://h/p?old=1", {{false, "a", "1", ""}}, "http://h/p"},
      {"http://h/{{path}}",
       {{true, "k", "", ""}, {true, "", "v", ""}, {true, "x y", "{{v}}", ""}},
       "http://h/{{path}}?k&=v&x y={{v}}"},
  };
  for (const auto& k : cases) {
    Collection c = Collection::make("C");
    ApiRequest r = request("r");
    r.url = k.url;
    r.params = k.params;
    c.requests.push_back(r);
    json::Value doc = postman(c);
    const json::Value& url = *req_of(doc, 0).get("url");
    EXPECT_EQ(*url.get("raw")->as_string(), k.raw);
    // Unlike raw, the query array is as long as the param list.
    EXPECT_EQ(url.get("query")->as_array()->size(), k.params.size()) << "disabled rows stay";
  }
}

TEST(CollectionExport, RequestObjectShapes) {
  Collection c = Collection::make("C");
  ApiRequest sse = request("sse");
  sse.method = HttpMethod::SSE;
  sse.auth = AuthConfig::ApiKey{"k", "v", ApiKeyLocation::query};
  // One disabled header has a description; the other holds only spaces, and the export omits it.
  sse.headers = {{false, "X", "1", "note"}, {true, " ", "  ", ""}};
  c.requests.push_back(sse);
  ApiRequest js = request("json");
  js.method = HttpMethod::WS;
  js.body.body_type = BodyType::json;
  js.auth = AuthConfig::Basic{"u", "p"};
  c.requests.push_back(js);
  ApiRequest mp = request("mp");
  mp.body.body_type = BodyType::multipart;
  mp.body.multipart = {FormField::file("f", "/tmp/a b.png"), {false, "t", "v", false}};
  // These rows are set on the request but expected nowhere in the output, since the body type is
  // multipart.
  mp.body.url_encoded = {KeyValue::make("not", "written")};
  c.requests.push_back(mp);
  ApiRequest form = request("form");
  form.body.body_type = BodyType::form_url_encoded;
  form.body.url_encoded = {{false, "a", "1", "no description"}};
  c.requests.push_back(form);

  const std::string text = exporter::export_postman_collection(c);
  json::Value doc = postman(c);
  // Key order of a request item and its request object.
  EXPECT_NE(text.find("\"name\": \"sse\",\n      \"request\": {\n        \"method\": \"SSE\",\n"
                      "        \"header\""),
            std::string::npos)
      << text;
  const json::Value& r0 = req_of(doc, 0);
  EXPECT_EQ(json::to_compact(*r0.get("header")),
            R"([{"key":"X","value":"1","description":"note","disabled":true}])");
  EXPECT_EQ(
      json::to_compact(*r0.get("auth")),
      R"({"type":"apikey","apikey":[{"key":"key","value":"k","type":"string"},)"
      R"({"key":"value","value":"v","type":"string"},{"key":"in","value":"query","type":"string"}]})");
  // With the body type new_request gives, no body member is written at all.
  EXPECT_EQ(r0.get("body"), nullptr);
  // Blank rows (the editing form's last row, or keys and values of spaces) are left out.
  EXPECT_TRUE(r0.get("url")->get("query")->as_array()->empty());
  EXPECT_TRUE(doc.get("item")->at(0)->get("response")->as_array()->empty());

  const json::Value& r1 = req_of(doc, 1);
  EXPECT_EQ(*r1.get("method")->as_string(), "WS");
  EXPECT_EQ(json::to_compact(*r1.get("body")),
            R"({"mode":"raw","raw":"","options":{"raw":{"language":"json"}}})");
  EXPECT_EQ(json::to_compact(*r1.get("auth")),
            R"({"type":"basic","basic":[{"key":"username","value":"u","type":"string"},)"
            R"({"key":"password","value":"p","type":"string"}]})");
  // File fields carry src and type file, text fields carry value and type text, and each keeps its
  // disabled flag.
  EXPECT_EQ(
      json::to_compact(*req_of(doc, 2).get("body")),
      R"({"mode":"formdata","formdata":[{"key":"f","src":"/tmp/a b.png","type":"file","disabled":false},)"
      R"({"key":"t","value":"v","type":"text","disabled":true}]})");
  // The row's description is not written for url-encoded rows, unlike headers, and a request
  // without auth gets noauth.
  EXPECT_EQ(
      json::to_compact(*req_of(doc, 3).get("body")),
      R"({"mode":"urlencoded","urlencoded":[{"key":"a","value":"1","type":"text","disabled":true}]})");
  EXPECT_EQ(json::to_compact(*req_of(doc, 3).get("auth")), R"({"type":"noauth"})");
}
