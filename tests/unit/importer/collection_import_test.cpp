#include <gtest/gtest.h>

#include <string>

#include "importer/collection_import.hpp"
#include "importer/postman_import.hpp"
#include "json/parse.hpp"

using namespace tarmel;
using importer::import_collection;

namespace {

Collection must_import(const std::string& text) {
  auto r = import_collection(text);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? *r : Collection{};
}

std::string error_of(const std::string& text) {
  auto r = import_collection(text);
  return r.ok() ? "(imported)" : r.error();
}

// A Postman document with `items` as its item array.
std::string postman(const std::string& items, const std::string& extra = "") {
  return R"({"info":{"name":"P"},)" + extra + R"("item":[)" + items + "]}";
}

const ApiRequest& only_request(const Collection& c) {
  EXPECT_EQ(c.requests.size(), 1u);
  return c.requests.front();
}

}  // namespace

TEST(CollectionImport, ChoosesTheKindOrRefuses) {
  // Not JSON (and not a document the OpenAPI converter reads): the JSON fault is reported.
  EXPECT_TRUE(error_of("openapi: 3.0.0\npaths: {").starts_with("File JSON không hợp lệ: "));
  EXPECT_EQ(error_of("{\"a\":1} x").rfind("File JSON không hợp lệ: ", 0), 0u);
  // `openapi` alone is not OpenAPI; it ends in the Postman `info` error.
  EXPECT_EQ(error_of(R"({"openapi":"3.0.0"})"), importer::kNoPostmanInfo);
  EXPECT_EQ(error_of("[1,2]"), importer::kNoPostmanInfo);
  EXPECT_EQ(error_of(R"({"info":{},"item":{}})"), importer::kNoPostmanItems);
  EXPECT_EQ(error_of(R"({"info":3,"item":[]})"), importer::kNoRequests);
  // A document with `openapi` (or `swagger`) and `paths` goes to the OpenAPI converter and
  // comes back with its own text, never with the Postman errors.
  for (auto doc : {R"({"openapi":"3.0.0","paths":{}})", R"({"swagger":"2.0","paths":1})"}) {
    const std::string e = error_of(doc);
    EXPECT_NE(e, importer::kNoPostmanInfo);
    EXPECT_FALSE(e.starts_with("File JSON")) << e;
  }
}

TEST(CollectionImport, EmptyFoldersAndDefaultName) {
  Collection c = must_import(R"({"info":{},"item":[{"name":"A","item":[]}]})");
  EXPECT_EQ(c.name, importer::kDefaultPostmanName);
  EXPECT_EQ(c.folders, (std::vector<FolderPath>{{"A"}}));
  EXPECT_TRUE(c.requests.empty());
  // An empty name stays empty (no default, no trimming).
  EXPECT_EQ(must_import(R"({"info":{"name":""},"item":[{"name":"A","item":[]}]})").name, "");
  // A description object keeps its text.
  EXPECT_EQ(
      must_import(
          R"({"info":{"description":{"content":"d","type":"text/plain"}},"item":[{"name":"A","item":[]}]})")
          .description,
      "d");
}

TEST(CollectionImport, ItemWalk) {
  Collection c = must_import(postman(R"(
    {"name":"  ","request":"http://a"},
    {"request":"http://b"},
    {"name":" F ","item":[{"name":"x","request":"http://x"}]},
    {"name":"F","item":[{"name":"G","item":[{"name":"y","request":"http://y"}]}]},
    7,
    {"name":"both","item":[],"request":"http://both"})"));
  ASSERT_EQ(c.requests.size(), 5u);
  EXPECT_EQ(c.requests[0].name, "Request");
  EXPECT_EQ(c.requests[1].name, "Request");
  EXPECT_EQ(c.requests[2].folder_path, (FolderPath{"F"}));
  EXPECT_EQ(c.requests[3].folder_path, (FolderPath{"F", "G"}));
  // A folder that is also a request: the folder first, the request beside it.
  EXPECT_EQ(c.requests[4].name, "both");
  EXPECT_TRUE(c.requests[4].folder_path.empty());
  // Two siblings named F give one path; parents come before children.
  EXPECT_EQ(c.folders, (std::vector<FolderPath>{{"F"}, {"F", "G"}, {"both"}}));
  // Fresh, distinct ids; editing-form rows.
  EXPECT_NE(c.requests[0].id, c.requests[1].id);
  EXPECT_EQ(c.requests[0].params.size(), 1u);
  EXPECT_TRUE(c.requests[0].params[0].key.empty());
}

TEST(CollectionImport, UrlsRowsAndMethods) {
  Collection c = must_import(postman(R"(
    {"name":"s","request":{"method":" post ","url":"http://h/p?q=1"}},
    {"name":"whole","request":"http://h/p?q=1"},
    {"name":"o","request":{"method":"FETCH","url":{"raw":"http://h/o?a=1","host":["h"],
      "query":[{"key":"a","value":"1"},{"key":"","value":"only"},{"key":"","value":""},
               {"key":"d","value":"2","disabled":true,"description":"why"}]},
      "header":[{"key":"","value":"dropped"},{"key":"X","value":"1","disabled":true},"junk"]}},
    {"name":"n","request":{"url":{"protocol":"https","host":["api","h"],"port":"8443",
      "path":["v1","{{id}}"],"query":[{"key":"q","value":null}]}}},
    {"name":"weird","request":5})"));
  ASSERT_EQ(c.requests.size(), 5u);
  EXPECT_EQ(c.requests[0].method, HttpMethod::POST);
  EXPECT_EQ(c.requests[0].url, "http://h/p");
  EXPECT_EQ(c.requests[0].params.size(), 1u);  // the blank row only
  EXPECT_EQ(c.requests[1].url, "http://h/p?q=1");
  const ApiRequest& o = c.requests[2];
  EXPECT_EQ(o.method, HttpMethod::GET);
  EXPECT_EQ(o.url, "http://h/o");
  ASSERT_EQ(o.params.size(), 4u);  // a, the value-only row, d, then the blank row
  EXPECT_EQ(o.params[1].value, "only");
  EXPECT_FALSE(o.params[2].enabled);
  EXPECT_EQ(o.params[2].description, "why");
  ASSERT_EQ(o.headers.size(), 2u);
  EXPECT_EQ(o.headers[0].key, "X");
  EXPECT_FALSE(o.headers[0].enabled);
  // Without `raw`, the address is made of its parts; the query stays in the rows.
  EXPECT_EQ(c.requests[3].url, "https://api.h:8443/v1/{{id}}");
  EXPECT_EQ(c.requests[3].params.front(), (KeyValue{true, "q", "", ""}));
  EXPECT_EQ(c.requests[4].url, "");
  EXPECT_EQ(c.requests[4].method, HttpMethod::GET);
}

TEST(CollectionImport, AuthInheritance) {
  const std::string bearer = R"("auth":{"type":"bearer","bearer":[{"key":"token","value":"T"}]},)";
  Collection c = must_import(postman(R"(
    {"name":"plain","request":"http://a"},
    {"name":"NoAuth","auth":{"type":"noauth"},"item":[{"name":"n","request":{"url":"http://n"}}]},
    {"name":"Odd","auth":{"type":"digest"},"item":[{"name":"d","request":{"url":"http://d"}}]},
    {"name":"own","request":{"url":"http://o","auth":{"type":"basic","basic":[
      {"key":"password","value":"p"},{"key":"username","value":"u"},{"key":"username","value":"later"}]}}},
    {"name":"key","request":{"url":"http://k","auth":{"type":"apikey","apikey":[
      {"key":"key","value":"X-Key"},{"key":"value","value":"v"},{"key":"in","value":"QUERY"}]}}},
    {"name":"v2.0","request":{"url":"http://k","auth":{"type":"apikey","apikey":{"key":"k","value":5}}}},
    {"name":"nontext","request":{"url":"http://b","auth":{"type":"bearer","bearer":[{"key":"token","value":5}]}}})",
                                     bearer));
  ASSERT_EQ(c.requests.size(), 7u);
  EXPECT_EQ(c.requests[0].auth, AuthConfig(AuthConfig::Bearer{"T"}));
  EXPECT_EQ(c.requests[1].auth, AuthConfig(AuthConfig::None{}));
  EXPECT_EQ(c.requests[2].auth, AuthConfig(AuthConfig::Bearer{"T"}));
  EXPECT_EQ(c.requests[3].auth, AuthConfig(AuthConfig::Basic{"u", "p"}));
  EXPECT_EQ(c.requests[4].auth,
            AuthConfig(AuthConfig::ApiKey{"X-Key", "v", ApiKeyLocation::query}));
  // Format 2.0 writes the parameters as an object: read by member name.
  EXPECT_EQ(c.requests[5].auth, AuthConfig(AuthConfig::ApiKey{"k", "", ApiKeyLocation::header}));
  EXPECT_EQ(c.requests[6].auth, AuthConfig(AuthConfig::Bearer{""}));
}

TEST(CollectionImport, Bodies) {
  struct Case {
    const char* body;
    BodyType type;
  };
  const Case cases[] = {
      {R"({"mode":"raw","raw":"123"})", BodyType::json},
      {R"({"mode":"raw","raw":"hello"})", BodyType::raw_text},
      {R"({"mode":"raw","raw":"   "})", BodyType::none},
      {R"({"mode":"raw","raw":"   ","options":{"raw":{"language":"json"}}})", BodyType::none},
      {R"({"mode":"raw","raw":"not json","options":{"raw":{"language":"JSON"}}})", BodyType::json},
      {R"({"mode":"raw","raw":"{\"a\":1}","options":{"raw":{"language":"text"}}})", BodyType::json},
      {R"({"mode":"RAW","raw":"x"})", BodyType::none},
      {R"({"mode":"graphql","graphql":{}})", BodyType::none},
      {R"({"mode":"urlencoded","urlencoded":[{"key":"a","value":"1"},{"key":"","value":"x"}]})",
       BodyType::form_url_encoded},
  };
  for (const auto& k : cases) {
    Collection c = must_import(
        postman(R"({"name":"b","request":{"url":"u","body":)" + std::string(k.body) + "}}"));
    EXPECT_EQ(only_request(c).body.body_type, k.type) << k.body;
  }
  Collection f = must_import(postman(R"({"name":"f","request":{"url":"u","body":{"mode":"formdata",
    "formdata":[{"key":"up","type":"file","src":"/tmp/a.png","disabled":true},
                {"key":"t","type":"File","value":"v","src":"ignored"},
                {"key":"many","type":"file","src":["/a","/b"]},
                {"key":"","value":"dropped"}]}}})"));
  const auto& mp = only_request(f).body.multipart;
  ASSERT_EQ(mp.size(), 4u);  // three rows and the blank one
  EXPECT_EQ(mp[0], (FormField{false, "up", "/tmp/a.png", true}));
  EXPECT_EQ(mp[1], (FormField{true, "t", "v", false}));
  EXPECT_EQ(mp[2], (FormField{true, "many", "", true}));
  // The url-encoded rows replace the default ones; the multipart list keeps its blank row.
  Collection u =
      must_import(postman(R"({"name":"u","request":{"url":"u","body":{"mode":"urlencoded",
    "urlencoded":[{"key":"a","value":"1","disabled":true}]}}})"));
  EXPECT_EQ(only_request(u).body.url_encoded.front(), (KeyValue{false, "a", "1", ""}));
  EXPECT_EQ(only_request(u).body.multipart.size(), 1u);
}

TEST(CollectionImport, NestingLimit) {
  // 62 folders and a request object inside the last: 127 levels of arrays and objects.
  auto nested = [](const std::string& request) {
    std::string open, close;
    for (int i = 0; i < 62; ++i) {
      open += R"({"name":"f","item":[)";
      close += "]}";
    }
    return R"({"info":{},"item":[)" + open + R"({"name":"r","request":)" + request + "}" + close +
           "]}";
  };
  Collection c = must_import(nested(R"("http://deep")"));
  EXPECT_EQ(only_request(c).folder_path.size(), 62u);
  EXPECT_EQ(c.folders.size(), 62u);
  // One level more (the request as an object) is refused by the reader.
  EXPECT_TRUE(error_of(nested(R"({"url":"http://deep"})")).starts_with("File JSON không hợp lệ: "));
}

TEST(CollectionImport, OwnFileRenewsIdsAndRefreshLinks) {
  const std::string a = "11111111-1111-4111-8111-111111111111";
  const std::string b = "22222222-2222-4222-8222-222222222222";
  const std::string elsewhere = "33333333-3333-4333-8333-333333333333";
  const std::string file = R"({"id":"44444444-4444-4444-8444-444444444444","name":"Mine",
    "description":"d","folders":[["A"]],"unknown":1,"requests":[
    {"id":")" + a + R"(","name":"login","folder_path":["A"],"method":"POST","url":"u"},
    {"id":")" + b + R"(","name":"me","method":"GET","url":"u","on_401_refresh_request_id":")" +
                           a + R"("},
    {"id":"55555555-5555-4555-8555-555555555555","name":"x","method":"GET","url":"u",
     "on_401_refresh_request_id":")" +
                           elsewhere + R"("}]})";
  Collection c = must_import(file);
  EXPECT_EQ(c.name, "Mine");
  EXPECT_EQ(c.description, "d");
  EXPECT_EQ(c.folders, (std::vector<FolderPath>{{"A"}}));
  ASSERT_EQ(c.requests.size(), 3u);
  EXPECT_NE(c.id.to_string(), "44444444-4444-4444-8444-444444444444");
  EXPECT_NE(c.requests[0].id.to_string(), a);
  EXPECT_EQ(c.requests[0].folder_path, (FolderPath{"A"}));
  // The link into the file follows the renewed id; a link elsewhere is kept as it was.
  EXPECT_EQ(c.requests[1].on_401_refresh_request_id, c.requests[0].id);
  EXPECT_EQ(c.requests[2].on_401_refresh_request_id->to_string(), elsewhere);
  EXPECT_EQ(c.requests[0].headers.size(), 1u);  // editing form
  EXPECT_FALSE(c.file_stem);

  // Without a request id it is not the own format; with no `info` that is the error.
  std::string broken = file;
  const std::string needle = R"("id":")" + a + R"(",)";
  broken.erase(broken.find(needle), needle.size());
  EXPECT_EQ(error_of(broken), importer::kNoPostmanInfo);
  // A repeated key refuses the own format too.
  EXPECT_EQ(
      error_of(
          R"({"id":"44444444-4444-4444-8444-444444444444","name":"a","name":"b","requests":[]})"),
      importer::kNoPostmanInfo);
}

TEST(PostmanImport, KvLookupFirstMatchDecides) {
  auto list = json::parse_str(
      R"([1,{"key":5,"value":"n"},{"key":"k","value":7},{"key":"k","value":"later"}])");
  ASSERT_TRUE(list.ok());
  EXPECT_FALSE(importer::postman_kv_lookup(&*list, "k"));
  auto obj = json::parse_str(R"({"token":"t","n":1})");
  EXPECT_EQ(importer::postman_kv_lookup(&*obj, "token"), "t");
  EXPECT_FALSE(importer::postman_kv_lookup(&*obj, "n"));
  auto text = json::parse_str(R"("token")");
  EXPECT_FALSE(importer::postman_kv_lookup(&*text, "token"));
  EXPECT_FALSE(importer::postman_kv_lookup(nullptr, "k"));
}

// An own file of 200,000 small requests (15 MB) would make about 80 MB: the bound answers,
// not the next reader's complaint about a missing `info`.
TEST(CollectionImport, OwnFilePastTheBoundSaysSo) {
  std::string requests;
  for (int i = 0; i < 200000; ++i) {
    requests += i ? "," : "";
    requests +=
        R"({"id":"11111111-1111-4111-8111-111111111111","name":"r","method":"GET","url":"u"})";
  }
  EXPECT_EQ(error_of(R"({"id":"44444444-4444-4444-8444-444444444444","name":"c","requests":[)" +
                     requests + "]}"),
            "Không nhập được: dữ liệu tạo ra vượt quá giới hạn 64 MiB.");
}

// Items under a long-named folder, folders repeated under it and under a second parent of
// the same child names, an authorisation inherited through folders: each item gets the path
// and authorisation it inherits, each folder path is made once, parents first.
TEST(CollectionImport, SharedPathsAndAuthorisation) {
  const std::string longName(64 * 1024, 'n');
  const std::string token(64 * 1024, 't');
  std::string repeated;
  for (int i = 0; i < 100; ++i) repeated += R"({"name":"a","item":[]},{},)";
  Collection c = must_import(postman(
      R"(
    {"name":")" +
          longName + R"(","item":[)" + repeated + R"(
      {"name":"a","item":[{"name":"r","request":"http://r"}]},
      {"name":"1:a","item":[]},
      {"name":"own","auth":{"type":"noauth"},"item":[{"name":"s","request":"http://s"}]}]},
    {"name":"1","item":[{"name":"a","item":[{"name":"q","request":"http://q"}]}]})",
      R"("auth":{"type":"bearer","bearer":[{"key":"token","value":")" + token + R"("}]},)"));
  const std::vector<FolderPath> folders{{longName},        {longName, "a"}, {longName, "1:a"},
                                        {longName, "own"}, {"1"},           {"1", "a"}};
  EXPECT_EQ(c.folders, folders);
  ASSERT_EQ(c.requests.size(), 3u);
  EXPECT_EQ(c.requests[0].folder_path, (FolderPath{longName, "a"}));
  EXPECT_EQ(c.requests[0].auth, AuthConfig(AuthConfig::Bearer{token}));
  EXPECT_EQ(c.requests[1].folder_path, (FolderPath{longName, "own"}));
  EXPECT_EQ(c.requests[1].auth, AuthConfig(AuthConfig::None{}));
  EXPECT_EQ(c.requests[2].folder_path, (FolderPath{"1", "a"}));
  EXPECT_EQ(c.requests[2].auth, AuthConfig(AuthConfig::Bearer{token}));
}

// A walk into a collection that already holds folders adds only the paths it lacks, and puts
// its items under the parent it is given.
TEST(PostmanImport, WalkIntoExistingFolders) {
  auto items = json::parse_str(
      R"([{"name":"F","item":[{"name":"G","item":[]}]},{"name":"x","request":"http://x"}])");
  ASSERT_TRUE(items);
  std::vector<FolderPath> folders{{"P", "F"}};
  std::vector<ApiRequest> requests;
  ImportBudget budget(1000);
  importer::import_postman_collection(*items->as_array(), {"P"}, AuthConfig::None{}, folders,
                                      requests, budget);
  EXPECT_EQ(folders, (std::vector<FolderPath>{{"P", "F"}, {"P", "F", "G"}}));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].folder_path, (FolderPath{"P"}));
}
