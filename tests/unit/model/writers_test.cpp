// The writers byte for byte: indented data-file layout, compact answers and value trees.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/write.hpp"
#include "model/bootstrap_json.hpp"
#include "model/collection_json.hpp"
#include "model/history_json.hpp"
#include "model/json_fields.hpp"
#include "model/response_json.hpp"
#include "model/update_json.hpp"

namespace tarmel {
namespace {

// Parses a UUID text known to be valid; the result is dereferenced without a check.
Uuid uuid(std::string_view text) {
  return *Uuid::parse(text);
}

// The collection id, reused as the refresh-request id so one text appears in several places of the
// expected output.
const Uuid kId = uuid("67e55044-10b1-426f-9247-bb680e5fe0c8");
const Uuid kReqId = uuid("0a0b0c0d-0e0f-4011-8213-141516171819");

// Builds a collection whose one request sets every part to a non-default value so each field
// writer runs: a param description, API-key auth in the query with a control byte, a JSON body
// holding é and a slash, a multipart file field, a secret extractor and a refresh-request id. The
// name holds quotes and the folder list ends with an empty path, to check escaping and empty
// arrays.
Collection fixture_collection() {
  ApiRequest r;
  r.id = kReqId;
  r.name = "Create";
  r.folder_path = {"A", "B"};
  r.method = HttpMethod::POST;
  r.url = "https://x/{{id}}";
  r.params = {KeyValue{true, "q", "1", "note"}};
  r.auth = AuthConfig::ApiKey{"k", "v\x01", ApiKeyLocation::query};
  r.body = RequestBody{BodyType::json, "{\"a\":\"\u00e9/\"}", {}, {FormField::file("f", "/p")}};
  r.extractors = {ResponseExtractor{true, ExtractorSource::header, "X-Token", "tok", true}};
  r.on_401_refresh_request_id = kId;
  Collection c;
  c.id = kId;
  c.name = "Demo \"API\"";
  c.folders = {{"A", "B"}, {}};
  c.requests = {r};
  return c;
}

// Equal to Python's json.dumps(v, indent=2, ensure_ascii=False) of the same document.
constexpr std::string_view kCollectionPretty = R"({
  "id": "67e55044-10b1-426f-9247-bb680e5fe0c8",
  "name": "Demo \"API\"",
  "folders": [
    [
      "A",
      "B"
    ],
    []
  ],
  "requests": [
    {
      "id": "0a0b0c0d-0e0f-4011-8213-141516171819",
      "name": "Create",
      "folder_path": [
        "A",
        "B"
      ],
      "method": "POST",
      "url": "https://x/{{id}}",
      "params": [
        {
          "enabled": true,
          "key": "q",
          "value": "1",
          "description": "note"
        }
      ],
      "headers": [],
      "auth": {
        "type": "api_key",
        "key": "k",
        "value": "v\u0001",
        "add_to": "query"
      },
      "body": {
        "body_type": "json",
        "raw": "{\"a\":\"é/\"}",
        "url_encoded": [],
        "multipart": [
          {
            "enabled": true,
            "key": "f",
            "value": "/p",
            "is_file": true
          }
        ]
      },
      "extractors": [
        {
          "enabled": true,
          "source": "header",
          "path": "X-Token",
          "variable": "tok",
          "secret": true
        }
      ],
      "on_401_refresh_request_id": "67e55044-10b1-426f-9247-bb680e5fe0c8"
    }
  ]
})";

// The same document with no whitespace; fields keep the order of the pretty form, the control byte
// 0x01 is written escaped, and é and / are written as they are.
constexpr std::string_view kCollectionCompact =
    R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"Demo \"API\"","folders":[["A","B"],[]],)"
    R"("requests":[{"id":"0a0b0c0d-0e0f-4011-8213-141516171819","name":"Create","folder_path":["A","B"],)"
    R"("method":"POST","url":"https://x/{{id}}","params":[{"enabled":true,"key":"q","value":"1",)"
    R"("description":"note"}],"headers":[],"auth":{"type":"api_key","key":"k","value":"v\u0001",)"
    R"("add_to":"query"},"body":{"body_type":"json","raw":"{\"a\":\"é/\"}","url_encoded":[],)"
    R"("multipart":[{"enabled":true,"key":"f","value":"/p","is_file":true}]},"extractors":[)"
    R"({"enabled":true,"source":"header","path":"X-Token","variable":"tok","secret":true}],)"
    R"("on_401_refresh_request_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"}]})";

// Three routes must give identical bytes: the pretty writer, the streaming compact writer and the
// value tree rendered by to_compact.
TEST(Writers, CollectionInAllThreeForms) {
  Collection c = fixture_collection();
  std::string pretty;
  write_collection_pretty(pretty, c);
  EXPECT_EQ(pretty, kCollectionPretty);
  std::string compact;
  json::CompactWriter cw(compact);
  write_collection_compact(cw, c);
  EXPECT_EQ(compact, kCollectionCompact);
  EXPECT_EQ(json::to_compact(collection_to_json(c)), kCollectionCompact);
  // A vector of collections renders as an array of each collection's compact form, joined by
  // commas with no spaces.
  EXPECT_EQ(json::to_compact(collection_to_json(std::vector<Collection>{c, c})),
            "[" + std::string(kCollectionCompact) + "," + std::string(kCollectionCompact) + "]");

  // skip rules: empty description and folders are left out, a blank description is kept
  Collection bare;
  // Unlike description and folders, requests is written even when empty, as [].
  bare.id = kId;
  bare.name = "n";
  EXPECT_EQ(json::to_compact(collection_to_json(bare)),
            R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"n","requests":[]})");
  // A single space counts as non-empty, so the description appears, placed between name and
  // requests.
  bare.description = " ";
  EXPECT_EQ(
      json::to_compact(collection_to_json(bare)),
      R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"n","description":" ","requests":[]})");
}

// The pretty layout indents by two spaces, puts a space after each colon and writes an empty array
// as [] on one line; variables is written even when empty.
TEST(Writers, EnvironmentPretty) {
  Environment e;
  e.id = kId;
  e.name = "Local";
  std::string out;
  write_environment_pretty(out, e);
  EXPECT_EQ(out,
            "{\n  \"id\": \"67e55044-10b1-426f-9247-bb680e5fe0c8\",\n  \"name\": \"Local\",\n"
            "  \"variables\": []\n}");
  // With one variable the array opens on its own line and each nested level adds two spaces; all
  // four variable fields are written, secret included.
  e.variables = {EnvVar{true, "k", "v", false}};
  out.clear();
  write_environment_pretty(out, e);
  EXPECT_EQ(out,
            "{\n  \"id\": \"67e55044-10b1-426f-9247-bb680e5fe0c8\",\n  \"name\": \"Local\",\n"
            "  \"variables\": [\n    {\n      \"enabled\": true,\n      \"key\": \"k\",\n"
            "      \"value\": \"v\",\n      \"secret\": false\n    }\n  ]\n}");
}

// A request with only id, name and url set, so the expected text shows which defaults the writer
// emits.
ApiRequest small_request() {
  ApiRequest r;
  r.id = kReqId;
  r.name = "n";
  r.url = "u";
  return r;
}

// The defaults as written: method GET, empty params and headers, auth of type none and a body of
// type none with empty raw text and lists; folder_path, extractors and the refresh id do not
// appear when unset.
constexpr std::string_view kSmallRequestCompact =
    R"({"id":"0a0b0c0d-0e0f-4011-8213-141516171819","name":"n","method":"GET","url":"u",)"
    R"("params":[],"headers":[],"auth":{"type":"none"},"body":{"body_type":"none","raw":"",)"
    R"("url_encoded":[],"multipart":[]}})";

TEST(Writers, HistoryAndWorkspace) {
  // LocalTime takes seconds, nanoseconds and an offset in seconds: 120000000 ns is written as .120
  // and 7 * 3600 = 25200 s as +07:00. The three optional fields are left empty.
  HistoryEntry none{kId, LocalTime{1772694429, 120000000, 7 * 3600}, small_request(), {}, {}, {}};
  HistoryEntry full = none;
  // The same instant at offset zero with no fraction writes with Z and no milliseconds, its clock
  // seven hours behind the +07:00 form.
  full.timestamp = LocalTime{1772694429, 0, 0};
  full.status = 200;
  full.duration_ms = (U128{1} << 64);  // beyond 64 bits: text forms write it in full
  full.size_bytes = 12;
  std::vector<HistoryEntry> h = {none, full};

  std::string compact;
  json::CompactWriter cw(compact);
  write_history_entries_compact(cw, h);
  const std::string id = R"("id":"67e55044-10b1-426f-9247-bb680e5fe0c8")";
  // Compact history writes every optional field, as null when empty, and 2^64 appears in full as
  // 18446744073709551616.
  EXPECT_EQ(compact, "[{" + id + R"(,"timestamp":"2026-03-05T14:07:09.120+07:00","request":)" +
                         std::string(kSmallRequestCompact) +
                         R"(,"status":null,"duration_ms":null,"size_bytes":null},{)" + id +
                         R"(,"timestamp":"2026-03-05T07:07:09Z","request":)" +
                         std::string(kSmallRequestCompact) +
                         R"(,"status":200,"duration_ms":18446744073709551616,"size_bytes":12}])");
  // The value tree cannot hold 2^64, so building it fails and reports the error rather than a
  // truncated number.
  json::Result<json::Value> v = history_entry_to_json(h);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().message, "number out of range");
  // Dropping the oversized entry lets the tree build; its compact text must equal the streamed
  // first entry, since the substring up to "},{" loses that entry's closing brace, which "}]"
  // restores.
  h.pop_back();
  ASSERT_TRUE(history_entry_to_json(h).ok());
  EXPECT_EQ(json::to_compact(*history_entry_to_json(h)),
            compact.substr(0, compact.find("},{")) + "}]");

  std::string pretty;
  // An empty history writes as [] with no line breaks.
  write_history_entries_pretty(pretty, {});
  EXPECT_EQ(pretty, "[]");

  WorkspacePrefs p;
  pretty.clear();
  write_workspace_prefs_pretty(pretty, p);
  // active_env_id is written as null rather than left out.
  EXPECT_EQ(pretty,
            "{\n  \"active_env_id\": null,\n  \"open_tabs\": [],\n  \"active_tab_idx\": 0\n}");
  p.active_env_id = kId;
  SavedWorkspaceTab tab;
  tab.request = small_request();
  p.open_tabs = {tab};
  p.active_tab_idx = 3;
  pretty.clear();
  write_workspace_prefs_pretty(pretty, p);
  // Parsing the output and rendering it again with the generic pretty writer must give the same
  // text, so the dedicated writer follows the generic layout at every depth.
  json::Result<json::Value> parsed = json::parse_str(pretty);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(json::to_pretty(*parsed), pretty);  // the same layout as the generic writer
  // A request nested in a tab sits three levels deep, at eight spaces.
  EXPECT_NE(pretty.find("\n  \"open_tabs\": [\n    {\n      \"request\": {\n        \"id\": "),
            std::string::npos);
  // The tab's unset fields are written with their defaults: collection_id null, dirty false and
  // the sub-tab names params and body.
  EXPECT_NE(pretty.find("\"collection_id\": null,\n      \"dirty\": false,\n      \"req_sub_tab\": "
                        "\"params\",\n      \"resp_sub_tab\": \"body\"\n    }\n  ],\n  "
                        "\"active_tab_idx\": 3\n}"),
            std::string::npos);
}

// The bootstrap payload writes the workspace fields flat at the top level between history and
// storage_dir; storage_dir here holds backslashes, quotes and a newline, each escaped in the
// output.
TEST(Writers, Bootstrap) {
  BootstrapPayload p;
  p.storage_dir = "C:\\Users\\a \"b\"\n";
  std::string out;
  ASSERT_TRUE(write_bootstrap_json(out, p).ok());
  EXPECT_EQ(out, R"({"app_version":"0.5.0","collections":[],"environments":[],"history":[],)"
                 R"("active_env_id":null,"open_tabs":[],"active_tab_idx":0,)"
                 R"("storage_dir":"C:\\Users\\a \"b\"\n"})");

  Collection c;
  c.id = kId;
  c.name = "c";
  Environment e;
  e.id = kId;
  e.name = "e";
  // A default EnvVar writes as enabled, with empty key and value, and not secret.
  e.variables = {EnvVar{}};
  SavedWorkspaceTab tab;
  tab.request = small_request();
  tab.collection_id = kId;
  tab.dirty = true;
  p.collections = {c};
  p.environments = {e};
  p.active_env_id = kId;
  p.open_tabs = {tab};
  p.active_tab_idx = 1;
  p.storage_dir = "/d";
  out.clear();
  ASSERT_TRUE(write_bootstrap_json(out, p).ok());
  const std::string id = R"("67e55044-10b1-426f-9247-bb680e5fe0c8")";
  // Nested collections follow their own skip rules, so the collection drops its empty description
  // and folders.
  EXPECT_EQ(
      out, R"({"app_version":"0.5.0","collections":[{"id":)" + id +
               R"(,"name":"c","requests":[]}],"environments":[{"id":)" + id +
               R"(,"name":"e","variables":[{"enabled":true,"key":"","value":"","secret":false}]}],)"
               R"("history":[],"active_env_id":)" +
               id + R"(,"open_tabs":[{"request":)" + std::string(kSmallRequestCompact) +
               R"(,"collection_id":)" + id +
               R"(,"dirty":true,"req_sub_tab":"params","resp_sub_tab":"body"}],)"
               R"("active_tab_idx":1,"storage_dir":"/d"})");
}

// Non-finite timings become null; finite ones keep a decimal point (12.0) or use an exponent when
// very small or large (1.5e-7, 1e16), and repeated header names stay separate pairs in order. A
// zero timestamp writes as the epoch with Z.
TEST(Writers, ResponseAndPreviews) {
  ResponseRecord r;
  r.status = 0;
  r.headers = {{"Set-Cookie", "a"}, {"Set-Cookie", "b"}};
  r.timing.dns_ms = std::numeric_limits<double>::quiet_NaN();
  r.timing.tcp_ms = std::numeric_limits<double>::infinity();
  r.timing.tls_ms = 12.0;
  r.timing.ttfb_ms = 0.25;
  r.timing.download_ms = 1.5e-7;
  r.timing.total_ms = 1e16;
  r.timestamp = LocalTime{0, 0, 0};
  json::Result<json::Value> v = response_to_json(r);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(
      json::to_compact(*v),
      R"({"status":0,"status_text":"","final_url":"","duration_ms":0,"size_bytes":0,)"
      R"("human_size":"","content_type":"","headers":[["Set-Cookie","a"],["Set-Cookie","b"]],)"
      R"("body_raw":"","body_pretty":"","is_json":false,"timing":{"dns_ms":null,"tcp_ms":null,)"
      R"("tls_ms":12.0,"ttfb_ms":0.25,"download_ms":1.5e-7,"total_ms":1e16,)"
      R"("connection_reused":false,"http_version":"","remote_addr":"","tls_secured":false,)"
      R"("tls_cert_subject":""},"timestamp":"1970-01-01T00:00:00Z"})");
  // The response's duration must fit in 64 bits for the value tree: 2^64 fails and 2^64 - 1
  // passes.
  r.duration_ms = U128{1} << 64;
  ASSERT_FALSE(response_to_json(r).ok());
  EXPECT_EQ(response_to_json(r).error().message, "number out of range");
  r.duration_ms = ~std::uint64_t{0};
  EXPECT_TRUE(response_to_json(r).ok());

  // An empty preview list gives [], and each preview keeps its text and secret flag.
  EXPECT_EQ(json::to_compact(var_preview_to_json({})), "[]");
  EXPECT_EQ(json::to_compact(var_preview_to_json({{"tok", "\u2022\u2022", true}})),
            R"([{"variable":"tok","value_preview":"••","secret":true}])");
}

// Every field of the result is written even when empty or false; a default result carries the
// platform key linux_x64.
TEST(Writers, UpdateInfo) {
  UpdateCheckResult info;
  info.current_version = "0.5.0";
  EXPECT_EQ(
      json::to_compact(update_info_to_json(info)),
      R"({"current_version":"0.5.0","latest_version":"","min_supported_version":"",)"
      R"("update_available":false,"force_update":false,"published_at":"","notes_en":"",)"
      R"("notes_vi":"","download_url":"","sha256":"","size_bytes":0,"platform_key":"linux_x64"})");
}

// The put helpers add members to a json::Object: NaN becomes null, 2.0 keeps its decimal point,
// and a second put of an existing key replaces the value while it keeps its first position.
TEST(Writers, MemberWritersAndBuilders) {
  json::Object o;
  put_id(o, kId);
  put_string_field(o, "s", "");
  put_bool_field(o, "b", true);
  put_float_field(o, "f", std::nan(""));
  put_float_field(o, "g", 2.0);
  // An offset of -(5*3600 + 30*60) = -19800 s moves the epoch back five and a half hours to 18:30
  // of the previous day, and 250000000 ns shows as .250.
  put_timestamp(o, LocalTime{0, 250000000, -(5 * 3600 + 30 * 60)});
  put_string_field(o, "s", "later");  // keeps its place
  EXPECT_EQ(json::to_compact(json::Value(o)),
            R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","s":"later","b":true,"f":null,)"
            R"("g":2.0,"timestamp":"1969-12-31T18:30:00.250-05:30"})");

  std::string out;
  // The pretty field writers go between begin_object and end_object; a missing optional UUID is
  // written as null and the 0x1f control byte is escaped.
  json::PrettyWriter pw(out);
  pw.begin_object();
  write_id_field_pretty(pw, kId);
  write_optional_uuid_field_pretty(pw, "a", std::nullopt);
  write_bool_field_pretty(pw, "b", false);
  write_string_field_pretty(pw, "s", "\x1f");
  pw.end_object();
  EXPECT_EQ(out,
            "{\n  \"id\": \"67e55044-10b1-426f-9247-bb680e5fe0c8\",\n  \"a\": null,\n"
            "  \"b\": false,\n  \"s\": \"\\u001f\"\n}");

  out.clear();
  // The compact field writers follow the same call order; a missing optional string is written as
  // null, a present one as a string.
  json::CompactWriter cw(out);
  cw.begin_object();
  write_string_field_compact(cw, "a", "x");
  write_optional_string_field_compact(cw, "b", std::nullopt);
  write_optional_string_field_compact(cw, "c", std::string("y"));
  cw.end_object();
  EXPECT_EQ(out, R"({"a":"x","b":null,"c":"y"})");

  // The value builders: empty text stays an empty string value, missing optionals become null, and
  // a present optional UUID equals the plain UUID value.
  EXPECT_EQ(str_to_json(""), json::Value(""));
  EXPECT_EQ(optional_uuid_to_json(std::nullopt), json::Value(nullptr));
  EXPECT_EQ(optional_string_to_json(std::nullopt), json::Value(nullptr));
  EXPECT_EQ(uuid_to_json(kId), json::Value("67e55044-10b1-426f-9247-bb680e5fe0c8"));
  EXPECT_EQ(optional_uuid_to_json(kId), uuid_to_json(kId));
}

}  // namespace
}  // namespace tarmel
