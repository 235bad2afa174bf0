/*
 * Tests the JSON readers for API requests and their parts (request body, key/value rows, form
 * fields, response extractors, auth) against tables of inputs and expected outcomes. Each table
 * goes through check_cases, which runs the text, byte and value-tree readers on one input and
 * requires text and bytes to agree exactly. A table row gives "ok" or the expected message, plus a
 * third column when the value-tree reader reports something different. Other checks read a record
 * and compare the fields it holds, or write it back and compare the output, covering defaults,
 * UUID spellings and enumeration forms.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/write.hpp"
#include "model/request_json.hpp"
#include "read3.hpp"

namespace tarmel {
namespace {

using testing::Case;
using testing::check_cases;
using testing::Readers;

// A quoted, hyphenated, lower-case UUID; UuidForms expects every accepted spelling to be written
// back in exactly this form.
const std::string ID = "\"67e55044-10b1-426f-9247-bb680e5fe0c8\"";
// A minimal request object with `extra` members appended.
std::string req(const std::string& extra) {
  // Builds an object holding only id, name, method and url, which the error table shows are
  // required. `extra` must be comma-separated members with no braces, e.g. req("\"x\":1") yields
  // {"id":…,"name":"n","method":"GET","url":"u","x":1}.
  return "{\"id\":" + ID + ",\"name\":\"n\",\"method\":\"GET\",\"url\":\"u\"" +
         (extra.empty() ? "" : "," + extra) + "}";
}

// Readers fields are value, str, slice in that order, so the three ApiRequest readers are listed
// to match.
const Readers<ApiRequest> kRequest{api_request_from_value, api_request_from_str,
                                   api_request_from_slice};
// Suffix of every positional-form length error for ApiRequest, whose array form has 11 slots.
const std::string kLen11 = ", expected struct ApiRequest with 11 elements";
// The full list of method spellings that an unknown method reports; matching is exact, so "get"
// and " GET" both fail.
const std::string kMethods =
    "expected one of `GET`, `POST`, `PUT`, `PATCH`, `DELETE`, `HEAD`, `OPTIONS`, `SSE`, `WS`";

TEST(ApiRequestJson, ShapesAndErrors) {
  // From the valid cases, the positional slots run id, name, folder_path, method, url, params,
  // headers, auth, body, extractors, refresh id. The reported length is the index of the first
  // required slot that is missing. "[ID]" lacks name at index 1, so it reports 1. "[ID,\"n\"]" and
  // "[ID,\"n\",[]]" both lack method at index 3, because folder_path at index 2 has a default.
  // With 12 elements, text and bytes stop after the 11th slot and see "trailing characters", while
  // the value tree counts the whole array.
  check_cases(
      kRequest,
      {
          {req(""), "ok"},
          {"{}", "missing field `id`"},
          {"{\"id\":" + ID + "}", "missing field `name`"},
          {"{\"id\":" + ID + ",\"name\":\"n\",\"url\":\"u\"}", "missing field `method`"},
          {"{\"name\":\"n\",\"method\":\"GET\"}", "missing field `id`"},
          {"{\"id\":" + ID + ",\"Name\":\"n\",\"method\":\"GET\",\"url\":\"u\"}",
           "missing field `name`"},
          {"null", "invalid type: null, expected struct ApiRequest"},
          {"\"x\"", "invalid type: string \"x\", expected struct ApiRequest"},
          // positional form: the reported length is the first required field missing
          {"[]", "invalid length 0" + kLen11},
          {"[" + ID + "]", "invalid length 1" + kLen11},
          {"[" + ID + ",\"n\"]", "invalid length 3" + kLen11},
          {"[" + ID + ",\"n\",[]]", "invalid length 3" + kLen11},
          {"[" + ID + ",\"n\",[],\"GET\"]", "invalid length 4" + kLen11},
          {"[" + ID + ",\"n\",[],\"GET\",\"\"]", "ok"},
          {"[" + ID + ",\"n\",[],\"GET\",\"\",[],[],{\"type\":\"none\"},{},[],null,1]",
           "trailing characters", "invalid length 12, expected fewer elements in array"},
          {"[" + ID + ",\"n\",[],\"GET\",\"\",[],[],{\"type\":\"none\"},{},[],null]", "ok"},
          // repeated keys: refused in text and bytes; a value tree holds each key once
          {req("\"url\":\"u\""), "duplicate field `url`", "ok"},
          {req("\"x\":1,\"x\":[{\"deep\":[[[]]]}]"), "ok"},
          {req("\"x\":[1,}"), "expected value"},
          // null only for the refresh id
          {req("\"on_401_refresh_request_id\":null"), "ok"},
          {req("\"params\":null"), "invalid type: null, expected a sequence"},
          {req("\"folder_path\":\"a\""), "invalid type: string \"a\", expected a sequence"},
          {req("\"folder_path\":[\"a\",1]"), "invalid type: integer `1`, expected a string"},
          {req("\"body\":null"), "invalid type: null, expected struct RequestBody"},
          {"{\"id\":5,\"name\":\"n\",\"method\":\"GET\",\"url\":\"u\"}",
           "invalid type: integer `5`, expected a formatted UUID string"},
      });
}

// Unknown members are skipped whatever their depth; the nesting limit counts the records'
// own levels only.
TEST(ApiRequestJson, DeepUnknownMemberIsSkipped) {
  // 300 nested empty arrays are the value of the unknown member x; both streaming readers must
  // skip them without failing.
  std::string deep = std::string(300, '[') + std::string(300, ']');
  EXPECT_TRUE(api_request_from_str(req("\"x\":" + deep)).ok());
  EXPECT_TRUE(api_request_from_slice(req("\"x\":" + deep)).ok());
  // One extra ']' closes more than was opened, so once the value is skipped the object reader
  // finds ']' where a separator or the closing brace must follow.
  json::Result<ApiRequest> bad = api_request_from_str(req("\"x\":" + deep + "]"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "expected `,` or `}`");
}

// Upper case, unhyphenated, braced and URN-prefixed spellings must all read as the same id.
TEST(ApiRequestJson, UuidForms) {
  for (const char* form :
       {"\"67E55044-10B1-426F-9247-BB680E5FE0C8\"", "\"67e5504410b1426f9247bb680e5fe0c8\"",
        "\"{67e55044-10b1-426f-9247-bb680e5fe0c8}\"",
        "\"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8\""}) {
    std::string in =
        std::string("{\"id\":") + form + ",\"name\":\"n\",\"method\":\"GET\",\"url\":\"\"}";
    json::Result<ApiRequest> r = api_request_from_str(in);
    ASSERT_TRUE(r.ok()) << form;
    std::string out;
    // The writer is given the parsed record, so the check below also shows that every accepted
    // form is written in the canonical form.
    write_api_request_compact(out, *r);
    // 45 characters cover `{"id":"` (7), the 36-character UUID, and the closing quote plus comma
    // (2), so only the id member is compared.
    EXPECT_EQ(out.substr(0, 45), "{\"id\":\"67e55044-10b1-426f-9247-bb680e5fe0c8\",") << form;
  }
  // An invalid optional refresh id must fail with a UUID message. Only its fixed prefix is tested,
  // because the detail that follows is not pinned.
  json::Result<ApiRequest> bad = api_request_from_str(req("\"on_401_refresh_request_id\":\"zz\""));
  ASSERT_FALSE(bad.ok());
  // rfind with start position 0 can only match at 0, so this is a starts-with test.
  EXPECT_EQ(bad.error().message.rfind("UUID parsing failed: ", 0), 0u) << bad.error().message;
}

TEST(ApiRequestJson, Enumerations) {
  auto with_method = [](const std::string& m) {
    return "{\"id\":" + ID + ",\"name\":\"n\",\"method\":" + m + ",\"url\":\"u\"}";
  };
  // A method is a string or a one-key map whose value is null (unit), with or without space after
  // the colon. Any other shape gives "expected value" from text and bytes, while the value tree
  // reports the precise type problem.
  check_cases(
      kRequest,
      {
          {with_method("\"OPTIONS\""), "ok"},
          {with_method("{\"PATCH\": null}"), "ok"},
          {with_method("{\"PATCH\":null}"), "ok"},
          {with_method("\"get\""), "unknown variant `get`, " + kMethods},
          {with_method("\" GET\""), "unknown variant ` GET`, " + kMethods},
          {with_method("{\"PATCH\":0}"), "invalid type: integer `0`, expected unit"},
          {with_method("{\"PATCH\":{}}"), "invalid type: map, expected unit"},
          {with_method("{}"), "expected value",
           "invalid value: map, expected map with a single key"},
          {with_method("{\"PATCH\":null,\"PUT\":null}"), "expected value",
           "invalid value: map, expected map with a single key"},
          {with_method("null"), "expected value", "invalid type: null, expected string or map"},
          {with_method("[\"GET\"]"), "expected value",
           "invalid type: sequence, expected string or map"},
      });
  // The map form must yield the same enum value as the plain string.
  json::Result<ApiRequest> r = api_request_from_slice(with_method("{\"PATCH\":null}"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->method, HttpMethod::PATCH);
  // The first "method" key sits at the same position as the first `"method":"PATCH"` only if the
  // writer emits the string form. If the string form never appears, find returns npos and the
  // positions differ.
  EXPECT_EQ(json::to_compact(api_request_to_json(*r)).find("\"method\":\"PATCH\""),
            json::to_compact(api_request_to_json(*r)).find("\"method\""));
  // The standalone enum parsers give the same unknown-variant messages as the record readers.
  EXPECT_EQ(parse_body_mode("text").error().message,
            "unknown variant `text`, expected one of `none`, `json`, `form_url_encoded`, "
            "`multipart`, `raw_text`");
  EXPECT_EQ(*parse_http_method("WS"), HttpMethod::WS);
}

TEST(ApiRequestJson, Defaults) {
  // With only the required members present, every optional field takes its default.
  json::Result<ApiRequest> r = api_request_from_str(req(""));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->folder_path.empty() && r->params.empty() && r->headers.empty());
  EXPECT_TRUE(r->extractors.empty());
  EXPECT_TRUE(r->auth.is<AuthConfig::None>());
  EXPECT_EQ(r->body, RequestBody::make_default());  // absent body: one blank row per list
  EXPECT_FALSE(r->on_401_refresh_request_id);

  // The five-slot positional form fills the same defaults as the object form, so the two records
  // compare equal.
  json::Result<ApiRequest> p = api_request_from_str("[" + ID + ",\"n\",[],\"GET\",\"u\"]");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p, *r);

  // a present body without lists reads empty lists
  json::Result<ApiRequest> b = api_request_from_str(req("\"body\":{\"body_type\":\"json\"}"));
  ASSERT_TRUE(b.ok());
  // The four-member initializer follows body_type, raw, url_encoded, multipart, the order the
  // writer uses. Unlike an absent body, a present body with no lists gets empty lists, not blank
  // rows.
  EXPECT_EQ(b->body, (RequestBody{BodyType::json, "", {}, {}}));

  // eight members in order when nothing optional is set
  EXPECT_EQ(
      json::to_compact(api_request_to_json(*r)),
      "{\"id\":" + ID +
          ",\"name\":\"n\",\"method\":\"GET\",\"url\":\"u\",\"params\":[],\"headers\":[],"
          "\"auth\":{\"type\":\"none\"},\"body\":{\"body_type\":\"none\",\"raw\":\"\","
          "\"url_encoded\":[{\"enabled\":true,\"key\":\"\",\"value\":\"\"}],"
          "\"multipart\":[{\"enabled\":true,\"key\":\"\",\"value\":\"\",\"is_file\":false}]}}");
}

// Every RequestBody member is optional, so {} and [] both read. The positional order is body_type,
// raw, url_encoded, multipart.
TEST(RequestBodyJson, ShapesAndErrors) {
  const Readers<RequestBody> rd{request_body_from_value, request_body_from_str,
                                request_body_from_slice};
  // The unknown key "mode" is skipped. A repeated "raw" is refused by text and bytes, but the
  // value tree keeps one copy and reads it.
  check_cases(
      rd,
      {
          {"{}", "ok"},
          {"[]", "ok"},
          {"[\"raw_text\",\"hello\"]", "ok"},
          {"[\"raw_text\",\"hello\",[],[]]", "ok"},
          {"[\"raw_text\",\"hello\",[],[],1]", "trailing characters",
           "invalid length 5, expected fewer elements in array"},
          {"[\"raw_text\",\"hello\",[],[],]", "trailing comma", "trailing comma"},
          {"{\"body_type\":\"json\",\"mode\":\"x\"}", "ok"},
          {"{\"raw\":\"a\",\"raw\":\"b\"}", "duplicate field `raw`", "ok"},
          {"{\"raw\":null}", "invalid type: null, expected a string"},
          {"{\"url_encoded\":null}", "invalid type: null, expected a sequence"},
          {"{\"body_type\":null}", "expected value", "invalid type: null, expected string or map"},
          {"{\"body_type\":\"text\"}",
           "unknown variant `text`, expected one of `none`, `json`, `form_url_encoded`, "
           "`multipart`, `raw_text`"},
          {"5", "invalid type: integer `5`, expected struct RequestBody"},
      });
  // Omitted list slots in the array form read as empty lists, not as blank rows.
  EXPECT_EQ(*request_body_from_str("[\"raw_text\",\"hello\"]"),
            (RequestBody{BodyType::raw_text, "hello", {}, {}}));
}

// For both row types, key and value are required, enabled is optional and comes first in the array
// form, and a non-boolean in the first slot is a type error.
TEST(RowJson, KeyValueAndFormField) {
  const Readers<std::vector<KeyValue>> kv{key_values_from_value, key_values_from_str,
                                          key_values_from_slice};
  const std::string len4 = ", expected struct KeyValue with 4 elements";
  // "[[]]" and "[[false]]" both report length 1: enabled at index 0 has a default, so key at index
  // 1 is the first required slot missing. A KeyValue skips is_file as an unknown key.
  check_cases(kv, {
                      {"[{\"key\":\"k\",\"value\":\"v\"}]", "ok"},
                      {"[{\"key\":\"k\",\"value\":\"v\",\"is_file\":true}]", "ok"},
                      {"[{}]", "missing field `key`"},
                      {"[{\"key\":\"k\"}]", "missing field `value`"},
                      {"[{\"Key\":\"k\",\"value\":\"v\"}]", "missing field `key`"},
                      {"[{\"enabled\":null,\"key\":\"k\",\"value\":\"v\"}]",
                       "invalid type: null, expected a boolean"},
                      {"[{\"enabled\":1,\"key\":\"k\",\"value\":\"v\"}]",
                       "invalid type: integer `1`, expected a boolean"},
                      {"[{\"key\":\"k\",\"value\":\"v\",\"description\":null}]",
                       "invalid type: null, expected a string"},
                      {"[{\"enabled\":true,\"enabled\":true,\"key\":\"k\",\"value\":\"v\"}]",
                       "duplicate field `enabled`", "ok"},
                      {"[[]]", "invalid length 1" + len4},
                      {"[[false]]", "invalid length 1" + len4},
                      {"[[false,\"k\"]]", "invalid length 2" + len4},
                      {"[[false,\"k\",\"v\"]]", "ok"},
                      {"[[\"k\",\"v\"]]", "invalid type: string \"k\", expected a boolean"},
                      {"[[false,\"k\",\"v\",\"d\",1]]", "trailing characters",
                       "invalid length 5, expected fewer elements in array"},
                      {"[null]", "invalid type: null, expected struct KeyValue"},
                      {"null", "invalid type: null, expected a sequence"},
                      {"{}", "invalid type: map, expected a sequence"},
                  });
  // A three-slot row keeps the given enabled=false and defaults description to an empty string.
  EXPECT_EQ(*key_values_from_str("[[false,\"k\",\"v\"]]"),
            (std::vector<KeyValue>{{false, "k", "v", ""}}));

  // FormField uses the same slots as KeyValue but ends with is_file instead of description, again
  // four in all.
  const Readers<std::vector<FormField>> ff{form_fields_from_value, form_fields_from_str,
                                           form_fields_from_slice};
  check_cases(ff,
              {
                  {"[{\"key\":\"k\",\"value\":\"v\",\"description\":\"d\"}]", "ok"},
                  {"[{\"key\":\"k\",\"value\":\"v\",\"is_file\":null}]",
                   "invalid type: null, expected a boolean"},
                  {"[[true,\"k\"]]", "invalid length 2, expected struct FormField with 4 elements"},
                  {"[1]", "invalid type: integer `1`, expected struct FormField"},
              });
  // The omitted fourth slot defaults is_file to false.
  EXPECT_EQ(*form_fields_from_str("[[false,\"k\",\"v\"]]"),
            (std::vector<FormField>{{false, "k", "v", false}}));
}

// Positional slots are enabled, source, path, variable, secret. "[[]]" and a two-slot array both
// report 2, because enabled and source have defaults and path at index 2 is the first required
// slot.
TEST(ExtractorJson, ShapesAndErrors) {
  const Readers<std::vector<ResponseExtractor>> rd{
      response_extractors_from_value, response_extractors_from_str, response_extractors_from_slice};
  const std::string len5 = ", expected struct ResponseExtractor with 5 elements";
  // Source accepts a lower-case string or a one-key map with a null value. Keys match
  // case-sensitively, so "Enabled" is an unknown member that is skipped even when repeated with
  // values of different types. Duplicates are refused only for known fields.
  check_cases(
      rd,
      {
          {"[{\"path\":\"p\",\"variable\":\"v\"}]", "ok"},
          {"[{}]", "missing field `path`"},
          {"[{\"path\":\"p\"}]", "missing field `variable`"},
          {"[{\"path\":\"p\",\"variable\":\"v\",\"secret\":\"true\"}]",
           "invalid type: string \"true\", expected a boolean"},
          {"[{\"path\":\"p\",\"variable\":\"v\",\"source\":\"Body\"}]",
           "unknown variant `Body`, expected one of `body`, `header`, `status`"},
          {"[{\"path\":\"p\",\"variable\":\"v\",\"source\":{\"header\":null}}]", "ok"},
          {"[{\"path\":\"p\",\"variable\":\"v\",\"source\":{\"nope\":null}}]",
           "unknown variant `nope`, expected one of `body`, `header`, `status`"},
          {"[{\"path\":\"p\",\"variable\":\"v\",\"source\":null}]", "expected value",
           "invalid type: null, expected string or map"},
          {"[{\"path\":\"p\",\"variable\":\"v\",\"Enabled\":false,\"Enabled\":1}]", "ok"},
          {"[{\"path\":\"p\",\"path\":\"p\",\"variable\":\"v\"}]", "duplicate field `path`", "ok"},
          {"[[]]", "invalid length 2" + len5},
          {"[[true,\"body\"]]", "invalid length 2" + len5},
          {"[[true,\"body\",\"p\"]]", "invalid length 3" + len5},
          {"[[true,\"body\",\"p\",\"v\"]]", "ok"},
          {"[[true,\"body\",\"p\",\"v\",false,1]]", "trailing characters",
           "invalid length 6, expected fewer elements in array"},
          {"[\"x\"]", "invalid type: string \"x\", expected struct ResponseExtractor"},
          {"{}", "invalid type: map, expected a sequence"},
      });
  // The unknown "Enabled":false leaves enabled at its default true; source and secret take their
  // defaults body and false.
  std::vector<ResponseExtractor> r =
      *response_extractors_from_str("[{\"path\":\"p\",\"variable\":\"v\",\"Enabled\":false}]");
  EXPECT_EQ(r, (std::vector<ResponseExtractor>{{true, ExtractorSource::body, "p", "v", false}}));
}

TEST(AuthJson, TagAnywhereAndKeptValue) {
  const Readers<AuthConfig> rd{auth_config_from_value, auth_config_from_str,
                               auth_config_from_slice};
  // The four auth kinds named when a "type" tag is not recognised.
  const std::string kinds = "expected one of `none`, `bearer`, `basic`, `api_key`";
  // The "type" tag may appear anywhere in the object, and members of other kinds are ignored. A
  // none tag with a token still reads. In the positional form the tag comes first and the reported
  // lengths count only the fields after it: ["bearer","a","b"] has 2 fields where 1 is allowed.
  check_cases(
      rd,
      {
          {"{\"type\":\"bearer\",\"token\":\"t\"}", "ok"},
          {"{\"token\":\"t\",\"type\":\"bearer\"}", "ok"},
          {"{\"type\":\"none\",\"token\":\"x\"}", "ok"},
          {"null", "invalid type: null, expected internally tagged enum AuthConfig"},
          {"\"bearer\"",
           "invalid type: string \"bearer\", expected internally tagged enum AuthConfig"},
          {"{}", "missing field `type`"},
          {"{\"token\":\"t\"}", "missing field `type`"},
          {"{\"type\":\"none\",\"type\":\"none\"}", "duplicate field `type`", "ok"},
          {"{\"type\":\"bearer\",\"token\":\"a\",\"token\":\"b\"}", "duplicate field `token`",
           "ok"},
          {"{\"type\":0}", "invalid type: integer `0`, expected variant identifier"},
          {"{\"type\":\"Bearer\"}", "unknown variant `Bearer`, " + kinds},
          {"{\"type\":\"apikey\"}", "unknown variant `apikey`, " + kinds},
          {"{\"type\":\"bearer\"}", "missing field `token`"},
          {"{\"type\":\"basic\"}", "missing field `username`"},
          {"{\"type\":\"basic\",\"username\":\"u\"}", "missing field `password`"},
          {"{\"type\":\"api_key\",\"value\":\"v\"}", "missing field `key`"},
          {"{\"type\":\"bearer\",\"token\":null}", "invalid type: null, expected a string"},
          // an error in the fields is judged after the whole object: the bad tag wins
          {"{\"token\":5,\"type\":\"nope\"}", "unknown variant `nope`, " + kinds},
          // add_to is read from the kept value in every input kind
          {"{\"type\":\"api_key\",\"key\":\"k\",\"value\":\"v\"}", "ok"},
          {"{\"type\":\"api_key\",\"key\":\"k\",\"value\":\"v\",\"add_to\":{\"query\":{}}}", "ok"},
          {"{\"type\":\"api_key\",\"key\":\"k\",\"value\":\"v\",\"add_to\":{\"query\":null}}",
           "ok"},
          {"{\"type\":\"api_key\",\"key\":\"k\",\"value\":\"v\",\"add_to\":null}",
           "invalid type: null, expected string or map"},
          {"{\"type\":\"api_key\",\"key\":\"k\",\"value\":\"v\",\"add_to\":{}}",
           "invalid value: map, expected map with a single key"},
          {"{\"type\":\"api_key\",\"key\":\"k\",\"value\":\"v\",\"add_to\":\"Query\"}",
           "unknown variant `Query`, expected `header` or `query`"},
          {"{\"type\":\"api_key\",\"key\":\"k\",\"value\":\"v\",\"add_to\":{\"query\":1}}",
           "invalid type: integer `1`, expected unit"},
          {"{\"type\":\"api_key\",\"key\":\"k\",\"value\":\"v\",\"add_to\":7}",
           "invalid type: integer `7`, expected string or map"},
          // positional forms
          {"[]", "missing field `type`"},
          {"[1]", "invalid type: integer `1`, expected variant identifier"},
          {"[\"none\"]", "ok"},
          {"[\"none\",\"x\"]", "invalid length 1, expected 0 elements in sequence"},
          {"[\"bearer\"]",
           "invalid length 0, expected struct variant AuthConfig::Bearer with 1 element"},
          {"[\"bearer\",\"t\"]", "ok"},
          {"[\"bearer\",\"a\",\"b\"]", "invalid length 2, expected 1 element in sequence"},
          {"[\"basic\",\"u\"]",
           "invalid length 1, expected struct variant AuthConfig::Basic with 2 elements"},
          {"[\"api_key\",\"k\",\"v\"]", "ok"},
          {"[\"api_key\",\"k\",\"v\",\"query\",1]",
           "invalid length 4, expected 3 elements in sequence"},
      });
  EXPECT_EQ(*auth_config_from_str("{\"token\":\"t\",\"type\":\"bearer\"}"),
            AuthConfig(AuthConfig::Bearer{"t"}));
  // The value tree keeps the last of a repeated key, so the second token "b" wins.
  EXPECT_EQ(*auth_config_from_value(
                *json::parse_str("{\"type\":\"bearer\",\"token\":\"a\",\"token\":\"b\"}")),
            AuthConfig(AuthConfig::Bearer{"b"}));
  // A none tag yields the default AuthConfig, and the stray token is dropped.
  EXPECT_EQ(*auth_config_from_slice("{\"type\":\"none\",\"token\":\"x\"}"), AuthConfig{});
  // add_to is optional and defaults to header when the positional form stops after key and value.
  EXPECT_EQ(*auth_config_from_str("[\"api_key\",\"k\",\"v\"]"),
            AuthConfig(AuthConfig::ApiKey{"k", "v", ApiKeyLocation::header}));
  // add_to is read even though it appears before the tag.
  EXPECT_EQ(*auth_config_from_slice(
                "{\"add_to\":{\"query\":{}},\"type\":\"api_key\",\"key\":\"k\",\"value\":\"v\"}"),
            AuthConfig(AuthConfig::ApiKey{"k", "v", ApiKeyLocation::query}));
}

}  // namespace
}  // namespace tarmel
