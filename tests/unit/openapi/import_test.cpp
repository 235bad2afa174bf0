/*
 * Checks import_openapi, which reads an OpenAPI 3 or Swagger 2 document in JSON or YAML and
 * returns a collection of requests and, when use_env_var is set, an environment holding base_url
 * and the auth variables. import_ok wraps the call and fails the test on an error, base_url_of
 * reads the first environment variable, and rows drops the blank editing row that the shown
 * parameter and header lists end with. The cases trace how the base URL, names and folders are
 * derived, how shared and own parameters merge, how bodies and auth are chosen, the error texts,
 * and one budget shared by all generated sample text, whose overruns the result counts in
 * operations_cut.
 */
#include "openapi/import_openapi.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "model/rows.hpp"

namespace tarmel::openapi {
namespace {

// Runs the import with the given source and use_env_var and reports the error with the input on
// failure; it then returns a collection named "failed" with no environment so the calling test can
// go on.
OpenApiImport import_ok(std::string_view text, std::optional<std::string_view> source = {},
                        bool use_env_var = true) {
  auto r = import_openapi(text, source, use_env_var);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error()) << "\n" << text;
  if (!r.ok()) return OpenApiImport{Collection::make("failed"), std::nullopt};
  return std::move(r).value();
}

// Returns the value of the first environment variable, which the import makes base_url, or "no
// environment" when there is no environment or it has no variables.
std::string base_url_of(std::string_view text, std::optional<std::string_view> source = {}) {
  OpenApiImport r = import_ok(text, source);
  if (!r.environment || r.environment->variables.empty()) return "no environment";
  return r.environment->variables.front().value;
}

// The request rows without the blank editing row.
std::vector<KeyValue> rows(const std::vector<KeyValue>& list) {
  std::vector<KeyValue> out;
  for (const auto& r : list) {
    if (!is_blank_row(r)) out.push_back(r);
  }
  return out;
}

// A single GET endpoint appended to each base-URL document, since a document with no usable
// endpoint is rejected.
constexpr std::string_view kOnePath = "paths: {/pets: {get: {}}}\n";

// Swagger 2 builds the URL from schemes, host and basePath; OpenAPI 3 takes the first server,
// filling in its variables. Traced from the cases: with [http, https] the result is https, a
// non-string scheme is skipped and none left gives https, trailing slashes of the path are
// dropped, and a blank host falls back to api.example.com.
TEST(ImportOpenApi, BaseUrl) {
  struct Case {
    std::string head;
    std::optional<std::string_view> source;
    std::string_view base_url;
  };
  const Case cases[] = {
      {"swagger: '2.0'\nhost: h\nbasePath: /v1/\nschemes: [http, https]\n", {}, "https://h/v1"},
      {"swagger: '2.0'\nhost: ' h:81 '\nschemes: [ws]\n", {}, "ws://h:81"},
      {"swagger: '2.0'\nhost: h\nschemes: [7, http]\n", {}, "http://h"},
      {"swagger: '2.0'\nhost: h\nschemes: [7]\n", {}, "https://h"},
      {"swagger: '2.0'\nhost: h\nschemes: []\n", {}, "https://h"},
      {"swagger: '2.0'\nbasePath: /base//\n", "https://me:pw@s.test:8443/spec.json?q#f",
       "https://s.test:8443/base"},
      {"swagger: '2.0'\nhost: '  '\nbasePath: /b\n", {}, "https://api.example.com/b"},
      {"openapi: 3.0.0\nservers: [{url: /api/}]\n", "https://h:8443/spec.json",
       "https://h:8443/api"},
      {"openapi: 3.0.0\nservers: [{url: /api/}]\n", "https://h:443/spec.json", "https://h/api"},
      {"openapi: 3.0.0\nservers: [{url: /api/}]\n", " HTTP://H/x ", "http://h/api"},
      {"openapi: 3.0.0\nservers: [{url: /api/}]\n", {}, "http://localhost:8000/api"},
      {"openapi: 3.0.0\nservers: [{url: /api}]\n", "not an address", "http://localhost:8000/api"},
      {"openapi: 3.0.0\nservers: [{url: /}]\n", "http://127.0.0.1:9/openapi.yaml",
       "http://127.0.0.1:9"},
      {"openapi: 3.0.0\nservers: [{url: /}]\n", {}, "https://api.example.com"},
      {"openapi: 3.0.0\nservers: [{url: 'https://a.test/v1/'}, {url: 'https://b.test'}]\n",
       {},
       "https://a.test/v1"},
      {"openapi: 3.0.0\nservers: [{url: 'https://{region}.h/{version}', variables: "
       "{region: {default: eu}, version: {enum: [v1]}}}]\n",
       {},
       "https://eu.h/{version}"},
      {"openapi: 3.0.0\nservers: [{url: '{scheme}://h', variables: {scheme: {default: http}}}]\n",
       {},
       "http://h"},
      // Each variable is filled in once: a default is not read again for names of its own.
      {"openapi: 3.0.0\nservers: [{url: 'https://h/{a}/{b}/{{a}}', variables: "
       "{a: {default: '{b}'}, b: {default: x}}}]\n",
       {},
       "https://h/{b}/x/{{b}}"},
      {"openapi: 3.0.0\nservers: [{url: 'https://h/{a', variables: {a: {default: x}}}]\n",
       {},
       "https://h/{a"},
      {"openapi: 3.0.0\nservers: [{url: 'h.test/v1'}]\n", {}, "h.test/v1"},
      {"openapi: 3.0.0\nservers: [{url: '{host}/v1'}]\n", {}, "{host}/v1"},
      {"openapi: 3.0.0\nservers: [{url: 5}]\n", "http://o.test", "http://o.test"},
      {"openapi: 3.0.0\nservers: []\n", {}, "https://api.example.com"},
      {"openapi: 3.0.0\n", {}, "https://api.example.com"},
      // A number is not a Swagger 2 version: servers are read.
      {"swagger: 2.0\nhost: h\nservers: [{url: 'http://three.test'}]\n", {}, "http://three.test"},
      {"swagger: '2.0'\nopenapi: 3.0.0\nhost: two.test\nservers: [{url: 'http://three.test'}]\n",
       {},
       "https://two.test"},
  };
  // A source address gives scheme, host and any non-default port to a missing host or relative
  // server, dropping user info, query and fragment and lowercasing scheme and host; with no usable
  // source, /api/ resolves on localhost:8000 while / alone gives the api.example.com placeholder.
  for (const auto& c : cases) {
    EXPECT_EQ(base_url_of(c.head + std::string(kOnePath), c.source), c.base_url) << c.head;
  }
  // Braces that open no variable are read once, not once for each that comes before.
  const std::string braces(100'000, '{');
  EXPECT_EQ(base_url_of("openapi: 3.0.0\nservers: [{url: 'https://h/" + braces +
                        "a}', variables: {a: {default: x}}}]\n" + std::string(kOnePath)),
            "https://h/" + braces.substr(1) + "x");
}

// With use_env_var each URL is {{base_url}} followed by the path, a path without a leading slash
// getting one; without it the base URL is written into each URL and no environment is made. Path
// templates such as {id} stay as they are.
TEST(ImportOpenApi, UrlPrefixWithAndWithoutTheVariable) {
  const std::string doc =
      "swagger: '2.0'\nhost: h\nbasePath: /v1/\nschemes: [http, https]\n"
      "paths:\n  /pets/{id}: {get: {}}\n  pets: {get: {}}\n";
  OpenApiImport with = import_ok(doc);
  EXPECT_EQ(with.collection.requests[0].url, "{{base_url}}/pets/{id}");
  EXPECT_EQ(with.collection.requests[1].url, "{{base_url}}/pets");
  OpenApiImport without = import_ok(doc, {}, false);
  EXPECT_FALSE(without.environment);
  EXPECT_EQ(without.collection.requests[0].url, "https://h/v1/pets/{id}");
  EXPECT_EQ(without.collection.requests[1].url, "https://h/v1/pets");
}

// Requests come out per path in a fixed method order (get, post, put, patch, delete, head, options
// across these tests), whatever order the document uses; trace and non-operation keys such as
// summary are skipped. A request is named by its trimmed summary, else its trimmed operationId,
// else the method and path.
TEST(ImportOpenApi, HeaderNamesAndFolders) {
  OpenApiImport r = import_ok(R"(openapi: 3.0.0
info: {title: '  Pet Store  ', description: ' Kept as is '}
tags: [{name: Admin / Users}, {name: Store}, {name: 7}, {name: Store}]
paths:
  /api/v1/users/{id}:
    delete: {}
    trace: {summary: ignored}
    summary: ignored too
    post: {operationId: '  createUser '}
    get: {summary: '  List users ', operationId: listUsers}
    put: {summary: '  ', operationId: ' '}
  /v2/{id}: {get: {}}
  /Users: {get: {}}
  /v1234/x: {get: {}}
  /api/V3/{a}/ orders /x: {get: {}}
  /store: {get: {tags: [Store/Orders, Other]}, post: {tags: [/]}, put: {tags: []}, patch: {tags: [5, Other]}}
)");
  const Collection& c = r.collection;
  // The title is trimmed for the collection name while the description stays as written; the
  // environment takes the title plus " Env".
  EXPECT_EQ(c.name, "Pet Store");
  EXPECT_EQ(c.description, " Kept as is ");
  EXPECT_EQ(r.environment->name, "Pet Store Env");
  struct Expect {
    std::string_view name;
    HttpMethod method;
    FolderPath folder;
  };
  // Folders come from an operation's first tag, split on slashes and trimmed; when that tag is
  // missing, not a string, or empty after trimming, the folder is the first trimmed path segment
  // that is not api, v1, v2, V3 or a {template}. /v2/{id} has no such segment and gets no folder,
  // while v1234 is kept.
  const Expect expect[] = {
      {"List users", HttpMethod::GET, {"users"}},
      {"createUser", HttpMethod::POST, {"users"}},
      {"PUT /api/v1/users/{id}", HttpMethod::PUT, {"users"}},
      {"DELETE /api/v1/users/{id}", HttpMethod::DELETE, {"users"}},
      {"GET /v2/{id}", HttpMethod::GET, {}},
      {"GET /Users", HttpMethod::GET, {"Users"}},
      {"GET /v1234/x", HttpMethod::GET, {"v1234"}},
      {"GET /api/V3/{a}/ orders /x", HttpMethod::GET, {"orders"}},
      {"GET /store", HttpMethod::GET, {"Store", "Orders"}},
      {"POST /store", HttpMethod::POST, {"store"}},
      {"PUT /store", HttpMethod::PUT, {"store"}},
      {"PATCH /store", HttpMethod::PATCH, {"store"}},
  };
  ASSERT_EQ(c.requests.size(), std::size(expect));
  for (std::size_t i = 0; i < std::size(expect); ++i) {
    EXPECT_EQ(c.requests[i].name, expect[i].name) << i;
    EXPECT_EQ(c.requests[i].method, expect[i].method) << i;
    EXPECT_EQ(c.requests[i].folder_path, expect[i].folder) << i;
    // Every request receives a non-nil id.
    EXPECT_FALSE(c.requests[i].id.is_nil());
  }
  // Document tags come first, split the same way, with the non-string tag 7 and the repeated Store
  // dropped; folders first reached by requests follow in order, each once.
  const std::vector<FolderPath> folders{{"Admin", "Users"},  {"Store"}, {"users"},
                                        {"Users"},           {"v1234"}, {"orders"},
                                        {"Store", "Orders"}, {"store"}};
  EXPECT_EQ(c.folders, folders);
}

// Path-item parameters merge with the operation's, $ref entries are resolved, and each query
// parameter becomes a params row and each header one a headers row; path and cookie parameters and
// blank names give no row. A value comes from example, else a schema sample (integer gives 1), and
// in these cases a row is enabled when it is required or has a value.
TEST(ImportOpenApi, ParametersAreMergedAndTurnedIntoRows) {
  OpenApiImport r = import_ok(R"(openapi: 3.0.0
components:
  parameters:
    Limit: {name: limit, in: query, description: ' how many ', schema: {type: integer}}
paths:
  /items/{id}:
    parameters:
      - {name: id, in: path, required: true}
      - {$ref: '#/components/parameters/Limit'}
      - {name: sort, in: query}
      - {name: X-Trace, in: header, example: abc}
    get:
      parameters:
        - {name: sort, in: query, required: true}
        - {name: ' ', in: query, example: dropped}
        - {name: ' q ', in: query, example: 42}
        - {name: accept, in: header, example: text/csv}
        - {name: session, in: cookie, example: x}
        - {name: sort, in: header, example: h}
    post: {}
)");
  // The get's own sort replaces the shared one and so becomes required; names are trimmed (' q '
  // to q) but descriptions are not.
  const ApiRequest& get = r.collection.requests[0];
  const std::vector<KeyValue> params{
      {true, "limit", "1", " how many "},
      {true, "sort", "", ""},
      {true, "q", "42", ""},
  };
  EXPECT_EQ(rows(get.params), params);
  const std::vector<KeyValue> headers{
      {true, "X-Trace", "abc", ""},
      {true, "accept", "text/csv", ""},
      {true, "sort", "h", ""},
  };
  // The accept header parameter stands in for the default Accept row, matched without regard to
  // case, and the header named sort stays apart from the query sort.
  EXPECT_EQ(rows(get.headers), headers);
  EXPECT_TRUE(is_blank_row(get.params.back()));
  EXPECT_TRUE(is_blank_row(get.headers.back()));

  // post has no parameters of its own, so the shared sort, neither required nor valued, comes out
  // disabled, and a default Accept: application/json row ends the headers.
  const ApiRequest& post = r.collection.requests[1];
  const std::vector<KeyValue> post_params{{true, "limit", "1", " how many "},
                                          {false, "sort", "", ""}};
  EXPECT_EQ(rows(post.params), post_params);
  EXPECT_EQ(rows(post.headers).back(), KeyValue::make("Accept", "application/json"));
}

// An operation's parameter replaces every shared one of the same name and location, and an
// earlier one of its own, and stands where it is written.
TEST(ImportOpenApi, RepeatedParametersKeepTheLastInItsPlace) {
  OpenApiImport r = import_ok(R"(openapi: 3.0.0
paths:
  /x:
    parameters:
      - {name: a, in: query, example: s1}
      - {name: b, in: query, example: s2}
      - {name: a, in: query, example: s3}
      - {name: a, in: header, example: s4}
    get:
      parameters:
        - {name: a, in: query, example: o1}
        - {name: c, in: query, example: o2}
        - {name: a, in: query, example: o3}
)");
  // Trace: the shared query a=s1, b=s2, a=s3 and the operation's a=o1, c=o2, a=o3 leave b, then c,
  // then the operation's last a in its own place; the header a=s4 differs in location and
  // survives.
  const ApiRequest& get = r.collection.requests[0];
  const std::vector<KeyValue> params{KeyValue::make("b", "s2"), KeyValue::make("c", "o2"),
                                     KeyValue::make("a", "o3")};
  EXPECT_EQ(rows(get.params), params);
  EXPECT_EQ(rows(get.headers).front(), KeyValue::make("a", "s4"));
}

// The body comes from one media type of the content map: a JSON type such as
// application/vnd.api+json is taken over application/xml, and its text is the example
// pretty-printed or a sample made from the schema. Other text types give raw text plus a
// Content-Type row, form types build field lists from the schema's properties, and media types
// match without case or parameters.
TEST(ImportOpenApi, RequestBodies) {
  OpenApiImport r = import_ok(R"(openapi: 3.0.0
components:
  requestBodies:
    Shared: {content: {application/json: {example: {id: 1}}}}
  schemas:
    Upload:
      properties:
        file: {type: string, format: binary}
        files: {type: array, items: {type: string, format: binary}}
        raw: {type: string, format: byte}
        note: {type: string}
        count: {type: integer}
paths:
  /a: {post: {requestBody: {content: {text/plain: {example: 5}, application/xml: {}}}}}
  /b: {post: {requestBody: {content: {application/xml: {}, application/vnd.api+json: {schema: {type: integer}}}}}}
  /c: {post: {requestBody: {content: {application/json: {}}}}}
  /d: {post: {requestBody: {content: {application/json: {schema: {type: object}}}}}}
  /e: {post: {requestBody: {$ref: '#/components/requestBodies/Shared'}}}
  /f: {post: {requestBody: {content: {'*/*': {example: "plain text"}}}}}
  /g: {post: {requestBody: {content: {multipart/form-data: {schema: {$ref: '#/components/schemas/Upload'}}}}}}
  /h: {post: {requestBody: {content: {application/x-www-form-urlencoded: {schema: {properties: {a: {type: boolean}, b: {example: x}}}}}}}}
  /i: {post: {parameters: [{name: Content-TYPE, in: header}], requestBody: {content: {text/csv: {}}}}}
  /j: {post: {requestBody: {content: {}}}}
  /k: {post: {requestBody: {content: {MULTIPART/FORM-DATA; boundary=x: {}}}}}
  /l: {post: {requestBody: {content: {'application/json; charset=utf-8': {examples: {one: {value: [1, 2]}}}}}}}
)");
  auto body = [&](std::size_t i) -> const RequestBody& { return r.collection.requests[i].body; };
  auto headers = [&](std::size_t i) { return rows(r.collection.requests[i].headers); };

  EXPECT_EQ(body(0).body_type, BodyType::raw_text);
  EXPECT_EQ(body(0).raw, "5");
  EXPECT_EQ(headers(0), (std::vector<KeyValue>{KeyValue::make("Content-Type", "text/plain"),
                                               KeyValue::make("Accept", "application/json")}));
  // The integer schema's sample is 1.
  EXPECT_EQ(body(1).body_type, BodyType::json);
  EXPECT_EQ(body(1).raw, "1");
  // A JSON type with no schema or example gives an empty object over two lines, while an object
  // schema with no properties gives {} on one line.
  EXPECT_EQ(body(2).raw, "{\n}");
  EXPECT_EQ(body(3).raw, "{}");
  EXPECT_EQ(body(4).raw, "{\n  \"id\": 1\n}");
  EXPECT_EQ(body(5).body_type, BodyType::json);
  EXPECT_EQ(body(5).raw, "plain text");

  EXPECT_EQ(body(6).body_type, BodyType::multipart);
  // Binary and byte strings, and arrays of binary strings, become file fields with no value; a
  // plain string samples as "string" and an integer as 1; a blank row ends the list.
  const std::vector<FormField> upload{
      {true, "file", "", true},        {true, "files", "", true},   {true, "raw", "", true},
      {true, "note", "string", false}, {true, "count", "1", false}, {true, "", "", false},
  };
  EXPECT_EQ(body(6).multipart, upload);

  EXPECT_EQ(body(7).body_type, BodyType::form_url_encoded);
  EXPECT_EQ(
      body(7).url_encoded,
      (std::vector<KeyValue>{{true, "a", "true", ""}, {true, "b", "x", ""}, {true, "", "", ""}}));

  // text/csv with no example gives empty raw text; the operation's own Content-TYPE parameter
  // already supplies that header, matched regardless of case.
  EXPECT_EQ(body(8).body_type, BodyType::raw_text);
  EXPECT_EQ(body(8).raw, "");
  EXPECT_EQ(headers(8).size(), 2u);  // the parameter's row and Accept; no second Content-Type
  // An empty content map gives no body.
  EXPECT_EQ(body(9).body_type, BodyType::none);
  EXPECT_EQ(body(10).body_type, BodyType::multipart);
  EXPECT_EQ(body(11).raw, "[\n  1,\n  2\n]");
}

// Swagger 2 bodies come from a body parameter's schema or from formData parameters; formData
// builds a url-encoded form unless a file field is present or the effective consumes lists
// multipart/form-data, the operation's consumes taking precedence over the document's. A form row
// takes its default as value and is enabled when required or valued.
TEST(ImportOpenApi, SwaggerBodiesAndFormFields) {
  OpenApiImport r = import_ok(R"(swagger: '2.0'
consumes: [application/x-www-form-urlencoded]
definitions:
  Pet: {properties: {name: {type: string}, tags: {type: array, items: {type: string}}}}
paths:
  /pets:
    post: {parameters: [{name: pet, in: body, schema: {$ref: '#/definitions/Pet'}}]}
    put: {parameters: [{name: a, in: formData, type: string, required: true}, {name: b, in: formData, default: 3}, {name: c, in: formData}]}
    patch: {parameters: [{name: a, in: formData, default: x}, {name: f, in: formData, type: file}]}
    delete: {consumes: [multipart/form-data], parameters: [{name: a, in: formData, default: x}]}
    head: {consumes: not a list, parameters: [{name: a, in: formData, default: x}]}
    options: {parameters: [{in: body}, {name: a, in: formData}]}
)");
  const auto& reqs = r.collection.requests;
  EXPECT_EQ(reqs[0].body.body_type, BodyType::json);
  // The schema sample fills each string with "string" and each array with one sample item.
  EXPECT_EQ(reqs[0].body.raw, "{\n  \"name\": \"string\",\n  \"tags\": [\n    \"string\"\n  ]\n}");
  EXPECT_EQ(reqs[1].body.body_type, BodyType::form_url_encoded);
  EXPECT_EQ(
      rows(reqs[1].body.url_encoded),
      (std::vector<KeyValue>{{true, "a", "", ""}, {true, "b", "3", ""}, {false, "c", "", ""}}));
  EXPECT_EQ(reqs[2].body.body_type, BodyType::multipart);
  EXPECT_EQ(reqs[2].body.multipart,
            (std::vector<FormField>{
                {true, "a", "x", false}, {true, "f", "", true}, {true, "", "", false}}));
  EXPECT_EQ(reqs[3].body.body_type, BodyType::multipart);
  EXPECT_EQ(reqs[4].body.body_type, BodyType::form_url_encoded);  // the document's consumes
  // A body parameter without a schema adds nothing; the form field then makes the body.
  EXPECT_EQ(reqs[5].body.body_type, BodyType::form_url_encoded);

  // In an OpenAPI 3 document formData and body parameters are ignored.
  OpenApiImport three = import_ok(
      "openapi: 3.0.0\npaths: {/x: {post: {parameters: [{name: a, in: formData}, {name: b, in: "
      "body, schema: {type: integer}}]}}}\n");
  EXPECT_EQ(three.collection.requests[0].body.body_type, BodyType::none);
}

// Auth comes from the first security requirement whose scheme is supported, from the operation's
// list or else the document's, and an empty list means none. Traced: digest and openIdConnect are
// skipped, a query apiKey keeps its name and location (QUERY read without case), a cookie apiKey
// with no name becomes the header X-API-Key, a header apiKey named authorization becomes bearer,
// and BEARER matches without case.
TEST(ImportOpenApi, SecurityAndTheEnvironment) {
  OpenApiImport r = import_ok(R"(openapi: 3.0.0
servers: [{url: 'https://h.test'}]
components:
  securitySchemes:
    bearer: {type: http, scheme: BEARER}
    basic: {type: http, scheme: basic}
    digest: {type: http, scheme: digest}
    query: {type: apiKey, in: QUERY, name: key}
    cookie: {type: apiKey, in: cookie}
    authz: {type: apiKey, in: header, name: authorization}
    oidc: {$ref: '#/components/x-schemes/oidc'}
  x-schemes:
    oidc: {type: openIdConnect}
security: [{digest: []}, {query: []}]
paths:
  /a:
    get: {}
    post: {security: []}
    put: {security: [{basic: []}]}
    patch: {security: [{cookie: []}]}
    delete: {security: [{authz: []}]}
    head: {security: [{oidc: []}, {bearer: []}]}
    options: {security: [{digest: []}]}
  /b: {get: {security: not a list}}
)");
  const auto& reqs = r.collection.requests;
  EXPECT_EQ(reqs[0].auth,
            AuthConfig(AuthConfig::ApiKey{"key", "{{api_key}}", ApiKeyLocation::query}));
  EXPECT_TRUE(reqs[1].auth.is<AuthConfig::None>());
  EXPECT_EQ(reqs[2].auth, AuthConfig(AuthConfig::Basic{"{{basic_user}}", "{{basic_pass}}"}));
  EXPECT_EQ(reqs[3].auth,
            AuthConfig(AuthConfig::ApiKey{"X-API-Key", "{{api_key}}", ApiKeyLocation::header}));
  EXPECT_EQ(reqs[4].auth, AuthConfig(AuthConfig::Bearer{"{{bearer_token}}"}));
  EXPECT_EQ(reqs[5].auth, AuthConfig(AuthConfig::Bearer{"{{bearer_token}}"}));
  EXPECT_TRUE(reqs[6].auth.is<AuthConfig::None>());
  EXPECT_EQ(reqs[7].auth, reqs[0].auth);

  // The environment lists base_url, then one variable per auth value in order of first use, with
  // secret set for the key, password and token, and a blank row last; its id differs from the
  // collection's.
  const std::vector<EnvVar> vars{
      {true, "base_url", "https://h.test", false},
      {true, "api_key", "", true},
      {true, "basic_user", "", false},
      {true, "basic_pass", "", true},
      {true, "bearer_token", "", true},
      {true, "", "", false},
  };
  EXPECT_EQ(r.environment->variables, vars);
  EXPECT_FALSE(r.environment->id.is_nil());
  EXPECT_NE(r.environment->id, r.collection.id);

  // A first requirement that is empty means no authorisation, schemes or not.
  OpenApiImport open = import_ok(
      "swagger: '2.0'\nsecurityDefinitions: {b: {type: basic}}\nsecurity: [{}, {b: []}]\n"
      "paths: {/a: {get: {}}}\n");
  EXPECT_TRUE(open.collection.requests[0].auth.is<AuthConfig::None>());
  EXPECT_EQ(open.environment->variables.size(), 2u);  // base_url and the blank row
}

// Each failure returns a fixed text: whitespace only, an unparsable document, no openapi or
// swagger version or no paths, a paths value that is not a map, and paths that give no usable
// operation (an unresolved $ref, only trace, a non-map item or operation).
TEST(ImportOpenApi, ErrorTexts) {
  const std::string unreadable(kUnreadableDocument);
  struct Case {
    std::string_view text;
    std::string error_start;
  };
  const Case cases[] = {
      {" \n\t ", std::string(kEmptyDocument)},
      {"{\"a\": [1,}", unreadable},
      {"a: [1,\n", unreadable},
      {"- 1\n- 2\n", std::string(kNotOpenApi)},
      {"openapi: 3.0.0\n", std::string(kNotOpenApi)},
      {"info: {}\npaths: {}\n", std::string(kNotOpenApi)},
      {"openapi: 3.0.0\npaths: [1]\n", std::string(kBadPaths)},
      {"openapi: 3.0.0\npaths: {}\n", std::string(kNoEndpoint)},
      {"openapi: 3.0.0\npaths: {/a: {$ref: '#/nowhere'}, /b: {trace: {}}, /c: 5, /d: {get: 3}}\n",
       std::string(kNoEndpoint)},
  };
  for (const auto& c : cases) {
    auto r = import_openapi(c.text, std::nullopt, true);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
    // Only the unreadable case adds the parser's detail after the fixed text, as the length check
    // below confirms; all others must match exactly.
    if (c.error_start != unreadable) {
      EXPECT_EQ(r.error(), c.error_start);
    }
  }
  EXPECT_GT(import_openapi("a: [1,\n", std::nullopt, true).error().size(), unreadable.size());
}

// The same document in JSON and in YAML must import to equal collections.
TEST(ImportOpenApi, JsonAndYamlGiveTheSameCollection) {
  const std::string_view json = R"({"openapi":"3.0.0","info":{"title":"T"},
    "paths":{"/p/{id}":{"get":{"tags":["A/B"],"parameters":[{"name":"n","in":"query","example":1.5}],
    "requestBody":{"content":{"application/json":{"schema":{"type":"number"}}}}}}}})";
  const std::string_view yaml = R"(openapi: "3.0.0"
info: {title: T}
paths:
  /p/{id}:
    get:
      tags: [A/B]
      parameters: [{name: n, in: query, example: 1.5}]
      requestBody: {content: {application/json: {schema: {type: number}}}}
)";
  OpenApiImport a = import_ok(json);
  OpenApiImport b = import_ok(yaml);
  // Ids are generated at each import, so they are copied over before comparing.
  b.collection.id = a.collection.id;
  b.collection.requests[0].id = a.collection.requests[0].id;
  EXPECT_EQ(a.collection, b.collection);
}

// Thousands of operations sharing one schema whose references fan out, or one large example:
// once the import's texts pass its budget, every further sample or example is cut as one
// sample is cut past its own, so a document of a few hundred kilobytes stays a collection of
// a few megabytes, and every text before that point is whole.
TEST(ImportOpenApi, SamplesAndExamplesShareOneBudget) {
  std::string levels;  // three levels of a hundred properties, each referring to the next
  // Fully expanded, one sample of L0 reaches 100 × 100 × 100 = 1,000,000 strings.
  for (int level = 0; level < 3; ++level) {
    levels += "\"L" + std::to_string(level) + R"(":{"properties":{)";
    for (int p = 0; p < 100; ++p) {
      levels += (p ? "," : "") + std::string("\"p") + std::to_string(p) +
                R"(":{"$ref":"#/components/schemas/L)" + std::to_string(level + 1) + "\"}";
    }
    levels += "}},";
  }
  levels += R"("L3":{"type":"string"})";
  // A 64 KiB example used both as a shared parameter example and as a shared text body example.
  const std::string example(64 * 1024, 'x');
  const std::string components = R"({"schemas":{)" + levels +
                                 R"(},"parameters":{"Q":{"name":"q","in":"query","example":")" +
                                 example + R"("}},"requestBodies":{"Text":{"content":{
      "text/plain":{"example":")" +
                                 example + R"("}}}}})";
  struct Case {
    std::string_view what;
    std::string operation;
    std::string_view cut_body;
  };
  // cut_body is what the last operation's body holds once the budget is spent: {} for the JSON
  // sample and empty text for the plain one.
  const Case cases[] = {
      {"fan-out schema",
       R"({"post":{"requestBody":{"content":{"application/json":{"schema":
         {"$ref":"#/components/schemas/L0"}}}}}})",
       "{}"},
      {"large examples",
       R"({"post":{"parameters":[{"$ref":"#/components/parameters/Q"}],
         "requestBody":{"$ref":"#/components/requestBodies/Text"}}})",
       ""},
  };
  for (const Case& c : cases) {
    auto document = [&](int operations) {
      std::string doc = R"({"openapi":"3.0.0","components":)" + components + R"(,"paths":{)";
      for (int i = 0; i < operations; ++i) {
        doc += (i ? "," : "") + std::string("\"/x") + std::to_string(i) + "\":" + c.operation;
      }
      return doc + "}}";
    };
    // 2000 operations that all reference the shared parts, while the document stays under 500,000
    // bytes.
    const std::string text = document(2000);
    ASSERT_LT(text.size(), 500'000u) << c.what;
    // A one-operation document gives the request as it looks with nothing cut.
    const ApiRequest whole = import_ok(document(1)).collection.requests.front();
    const OpenApiImport r = import_ok(text);
    ASSERT_EQ(r.collection.requests.size(), 2000u) << c.what;
    // Sums body and parameter value text per request and tracks the largest.
    std::size_t total = 0;
    std::size_t largest = 0;
    for (const ApiRequest& q : r.collection.requests) {
      std::size_t size = q.body.raw.size();
      for (const KeyValue& p : q.params) size += p.value.size();
      total += size;
      largest = std::max(largest, size);
    }
    // Cutting starts only once the budget is reached, and at most one request's text carries the
    // total past it.
    EXPECT_GE(total, kImportSampleTextBudget) << c.what;
    EXPECT_LE(total, kImportSampleTextBudget + largest) << c.what;
    // The first request, with its id aligned, must equal the uncut one.
    ApiRequest first = r.collection.requests.front();
    first.id = whole.id;
    EXPECT_EQ(first, whole) << c.what;
    const ApiRequest& last = r.collection.requests.back();
    EXPECT_TRUE(last.body.raw == c.cut_body) << c.what << ": " << last.body.raw.substr(0, 80);
    for (const KeyValue& p : rows(last.params)) EXPECT_EQ(p.value, "") << c.what;
    // The answer tells how many operations lost texts: those that differ from a whole one.
    const auto cut = std::count_if(
        r.collection.requests.begin(), r.collection.requests.end(), [&](const ApiRequest& q) {
          // A request counts as cut when its body or parameters differ from the uncut one;
          // operations_cut must equal that count, and a single operation is never cut.
          return q.body.raw != whole.body.raw || q.params != whole.params;
        });
    EXPECT_GT(cut, 0) << c.what;
    EXPECT_EQ(r.operations_cut, static_cast<std::size_t>(cut)) << c.what;
    EXPECT_EQ(import_ok(document(1)).operations_cut, 0u) << c.what;
  }
}

// An example written out in an operation is already in the document: however large, it takes
// nothing from the budget that stops references fanning out, and later operations keep theirs.
TEST(ImportOpenApi, ExamplesInPlaceTakeNothingFromTheBudget) {
  // 1 MiB of text, and a string exactly as long as the budget.
  const std::string mib(std::size_t{1} << 20, 'x');
  const std::string big(kImportSampleTextBudget, 'x');
  // Each of the 50 small operations gets a parameter sampled from an integer schema and a JSON
  // body sampled from S through a reference.
  const std::string small =
      R"({"post":{"parameters":[{"name":"q","in":"query","schema":{"type":"integer"}}],
      "requestBody":{"content":{"application/json":{"schema":{"$ref":"#/components/schemas/S"}}}}}})";
  struct Case {
    std::string_view what;
    std::vector<std::string> large;  // the operations that come first
  };
  const Case cases[] = {
      {"one JSON example of the whole budget",
       {R"({"post":{"requestBody":{"content":{"application/json":{"example":{"s":")" + big +
        R"("}}}}}})"}},
      {"eight examples of 1 MiB, of every kind",
       {R"({"post":{"requestBody":{"content":{"application/json":{"example":")" + mib + R"("}}}}})",
        R"({"post":{"requestBody":{"content":{"text/plain":{"example":")" + mib + R"("}}}}})",
        R"({"post":{"requestBody":{"content":{"application/json":{"examples":{"a":{"value":")" +
            mib + R"("}}}}}}})",
        R"({"get":{"parameters":[{"name":"a","in":"query","example":")" + mib + R"("}]}})",
        R"({"get":{"parameters":[{"name":"a","in":"header","default":")" + mib + R"("}]}})",
        R"({"get":{"parameters":[{"name":"a","in":"query","schema":{"enum":["x"]},"example":")" +
            mib + R"("}]}})",
        R"({"get":{"parameters":[{"name":"a","in":"query","enum":[")" + mib + R"("]}]}})",
        R"({"post":{"requestBody":{"content":{"text/csv":{"examples":{"a":{"value":")" + mib +
            R"("}}}}}}})"}},
  };
  for (const Case& c : cases) {
    // Builds the large operations first when asked, then the 50 small ones; without the large ones
    // it gives the reference request.
    auto document = [&](bool with_large) {
      std::string doc = R"({"openapi":"3.0.0","components":{"schemas":{"S":{"properties":{
          "a":{"type":"string"},"b":{"type":"array","items":{"type":"integer"}}}}}},"paths":{)";
      int n = 0;
      if (with_large) {
        for (const std::string& op : c.large)
          doc += "\"/big" + std::to_string(n++) + "\":" + op + ",";
      }
      for (int i = 0; i < 50; ++i)
        doc += (i ? ",\"/s" : "\"/s") + std::to_string(i) + "\":" + small;
      return doc + "}}";
    };
    const ApiRequest whole = import_ok(document(false)).collection.requests.front();
    const OpenApiImport r = import_ok(document(true));
    ASSERT_EQ(r.collection.requests.size(), c.large.size() + 50) << c.what;
    // No operation is cut although the large ones alone hold at least the budget's worth of text,
    // so written-out examples are copied whole and not counted.
    EXPECT_EQ(r.operations_cut, 0u) << c.what;
    std::size_t total = 0;
    for (std::size_t i = 0; i < c.large.size(); ++i) {
      const ApiRequest& q = r.collection.requests[i];
      std::size_t size = q.body.raw.size();
      for (const KeyValue& p : q.params) size += p.value.size();
      for (const KeyValue& h : q.headers) size += h.value.size();
      total += size;
    }
    EXPECT_GE(total, kImportSampleTextBudget) << c.what;
    std::size_t kept = 0;
    for (std::size_t i = c.large.size(); i < r.collection.requests.size(); ++i) {
      const ApiRequest& q = r.collection.requests[i];
      // Every small operation after the large ones must keep its full sampled body and parameters.
      kept += q.body.raw == whole.body.raw && q.params == whole.params;
    }
    EXPECT_EQ(kept, 50u) << c.what;
  }
}

}  // namespace
}  // namespace tarmel::openapi

namespace tarmel::openapi {
namespace {

// Parts many operations reach (a request body, parameters and a security scheme through
// references, a path item's parameter list) give every operation what one operation alone
// gets from them, whatever their length: a long media type, a long `in`, a chain of schemes.
TEST(ImportOpenApi, SharedPartsGiveEachOperationWhatOneGets) {
  // 4096 characters make the media types and the shared parameter location long.
  const std::string pad(4096, 'x');
  std::string paths;
  constexpr int kOps = 50;
  for (int i = 0; i < kOps; ++i) {
    paths += (i ? "," : "") + std::string("\"/p") + std::to_string(i) + R"(":{
      "parameters":[{"$ref":"#/components/parameters/Long"},{"$ref":"#/components/parameters/Q"}],
      "post":{"requestBody":{"$ref":"#/components/requestBodies/Json"},
              "parameters":[{"name":"q","in":"query","example":"own"},{"name":"h","in":"header","example":"x"}],
              "security":[{"chain":[]}]},
      "put":{"requestBody":{"$ref":"#/components/requestBodies/Text"}}})";
  }
  const std::string doc = R"({"openapi":"3.0.0","paths":{)" + paths + R"(},
    "components":{
      "requestBodies":{
        "Json":{"content":{"text/plain":{},"Application/JSON; v=)" +
                          pad + R"(":{"example":{"a":1}}}},
        "Text":{"content":{"text/)" +
                          pad + R"(":{"example":"t"}}}},
      "parameters":{
        "Long":{"name":"q","in":")" +
                          pad + R"("},
        "Q":{"name":"q","in":"query","example":"shared"}},
      "securitySchemes":{
        "chain":{"$ref":"#/components/securitySchemes/next"},
        "next":{"$ref":"#/components/securitySchemes/key"},
        "key":{"type":"apiKey","name":"K","in":"query"}}}})";
  // Each of the 50 paths references the same request bodies, parameters and chain of security
  // schemes; the loop checks that every operation gets the same result.
  const OpenApiImport r = import_ok(doc);
  ASSERT_EQ(r.collection.requests.size(), 2u * kOps);
  for (int i = 0; i < kOps; ++i) {
    const ApiRequest& post = r.collection.requests[2 * i];
    EXPECT_EQ(post.body.body_type, BodyType::json);
    // Application/JSON with a parameter is chosen over text/plain, matched without case.
    EXPECT_EQ(post.body.raw, "{\n  \"a\": 1\n}");
    // The own `q` replaces the shared one; the long location writes nothing.
    EXPECT_EQ(rows(post.params), (std::vector<KeyValue>{{true, "q", "own", ""}}));
    EXPECT_EQ(rows(post.headers),
              (std::vector<KeyValue>{{true, "h", "x", ""},
                                     KeyValue::make("Accept", "application/json")}));
    // The chain resolves through two references to the apiKey scheme named K in the query.
    EXPECT_EQ(post.auth, AuthConfig(AuthConfig::ApiKey{"K", "{{api_key}}", ApiKeyLocation::query}));
    const ApiRequest& put = r.collection.requests[2 * i + 1];
    // text/ with the long subtype is not JSON, so the body is raw text and the full media type
    // becomes the Content-Type row.
    EXPECT_EQ(put.body.body_type, BodyType::raw_text);
    EXPECT_EQ(put.body.raw, "t");
    EXPECT_EQ(rows(put.params), (std::vector<KeyValue>{{true, "q", "shared", ""}}));
    EXPECT_EQ(rows(put.headers),
              (std::vector<KeyValue>{KeyValue::make("Content-Type", "text/" + pad),
                                     KeyValue::make("Accept", "application/json")}));
    // put has no security of its own and the document has none, so there is no auth.
    EXPECT_EQ(put.auth, AuthConfig(AuthConfig::None{}));
  }
  ASSERT_TRUE(r.environment);
  // api_key follows base_url as the second variable.
  EXPECT_EQ(r.environment->variables[1].key, "api_key");
}

// Operations that many paths reach through a reference: the tag and the name they give are
// the same on every path, and what falls back to the path follows each path.
TEST(ImportOpenApi, SharedOperationsNameAndFileEachPath) {
  // A path item reached by $ref gives its operations to each path that refers to it, as does a
  // $ref operation; names and tags come from the shared text, while fallbacks to the path use each
  // referring path.
  const OpenApiImport r = import_ok(R"(openapi: 3.0.0
x-item:
  get: {tags: [' A / B ', C], summary: '  Listed  '}
  post: {tags: [' / '], summary: ' ', operationId: ' made '}
  put: {tags: [' '], summary: '  '}
x-op: {tags: [7, C], operationId: Shared}
paths:
  /one: {$ref: '#/x-item'}
  /api/two/{id}: {$ref: '#/x-item'}
  /three: {patch: {$ref: '#/x-op'}}
  /four: {patch: {$ref: '#/x-op'}}
)");
  struct Expect {
    std::string_view name;
    FolderPath folder;
  };
  // Trace: ' A / B ' splits to A and B; ' / ' and ' ' give no folder, so the path segment is used
  // (api skipped in /api/two/{id}); a blank summary falls to the trimmed operationId made, with
  // neither the name is method and path, and x-op's first tag 7 is not a string.
  const Expect expect[] = {
      {"Listed", {"A", "B"}}, {"made", {"one"}},    {"PUT /one", {"one"}},
      {"Listed", {"A", "B"}}, {"made", {"two"}},    {"PUT /api/two/{id}", {"two"}},
      {"Shared", {"three"}},  {"Shared", {"four"}},
  };
  const Collection& c = r.collection;
  ASSERT_EQ(c.requests.size(), std::size(expect));
  for (std::size_t i = 0; i < std::size(expect); ++i) {
    EXPECT_EQ(c.requests[i].name, expect[i].name) << i;
    EXPECT_EQ(c.requests[i].folder_path, expect[i].folder) << i;
  }
  // No document tags here, so folders appear in order of first use, each once.
  EXPECT_EQ(c.folders,
            (std::vector<FolderPath>{{"A", "B"}, {"one"}, {"two"}, {"three"}, {"four"}}));
}

// A shared schema whose example is far larger than one sample may hold: every use stands
// cut as one use alone does, and an example that fits is copied whole.
TEST(ImportOpenApi, LongSharedExampleIsCutAtEveryUse) {
  // Builds 20 operations whose bodies all reference one array schema with an example of the given
  // number of single-digit elements.
  auto doc = [](int elements) {
    std::string example;
    for (int i = 0; i < elements; ++i) example += (i ? "," : "") + std::to_string(i % 10);
    std::string paths;
    for (int i = 0; i < 20; ++i) {
      paths +=
          (i ? "," : "") + std::string("\"/p") + std::to_string(i) +
          R"(":{"post":{"requestBody":{"content":{"application/json":{"schema":{"$ref":"#/components/schemas/S"}}}}}})";
    }
    return R"({"openapi":"3.0.0","paths":{)" + paths +
           R"(},"components":{"schemas":{"S":{"type":"array","example":[)" + example + "]}}}}";
  };
  // With 200,000 elements the example is cut at every use, leaving an empty JSON string; with 3
  // elements it is copied whole and pretty-printed.
  const OpenApiImport cut = import_ok(doc(200'000));
  ASSERT_EQ(cut.collection.requests.size(), 20u);
  for (const ApiRequest& r : cut.collection.requests) EXPECT_EQ(r.body.raw, "\"\"");
  const OpenApiImport whole = import_ok(doc(3));
  EXPECT_EQ(whole.collection.requests.front().body.raw, "[\n  0,\n  1,\n  2\n]");
}

}  // namespace
}  // namespace tarmel::openapi
