// Reader tables of the stored records: collections, environments, history, workspace, and
// the update manifest's platform table.

#include <gtest/gtest.h>

#include <string>

#include "model/collection_json.hpp"
#include "model/history_json.hpp"
#include "model/update_json.hpp"
#include "read3.hpp"

namespace tarmel {
namespace {

using testing::check_cases;
using testing::Readers;

// The quoted UUID text that every id field in these inputs uses; the quotes make it a ready JSON
// string literal.
const std::string ID = "\"67e55044-10b1-426f-9247-bb680e5fe0c8\"";
// A request object with id, name, method and url, enough for each reader that embeds a request to
// accept it; the history and workspace cases rely on it as well.
const std::string REQ = "{\"id\":" + ID + ",\"name\":\"n\",\"method\":\"GET\",\"url\":\"u\"}";
// A quoted RFC 3339 timestamp with milliseconds and a +07:00 offset, the form the history reader's
// timestamp field accepts.
const std::string TS = "\"2026-03-05T14:07:09.120+07:00\"";

// A collection is read from an object keyed by field name or from an array taken by position (id,
// name, description, folders, requests). Only id and name are required, so arrays of two to five
// elements pass. Where a case lists a second text, the readers are expected to disagree on that
// input, as with a repeated key or a sixth array element, and check_cases decides which reader
// gets which text.
TEST(CollectionJson, ShapesAndErrors) {
  // The three entry points check_cases runs each input through: an already-parsed value, a string
  // and a byte slice.
  const Readers<Collection> rd{collection_from_value, collection_from_str, collection_from_slice};
  // The element count in positional errors counts every field, not only the two required ones.
  const std::string len5 = ", expected struct Collection with 5 elements";
  check_cases(
      rd,
      {
          {"{\"id\":" + ID + ",\"name\":\"c\"}", "ok"},
          {"{}", "missing field `id`"},
          {"{\"id\":" + ID + "}", "missing field `name`"},
          {"{\"id\":" + ID + ",\"name\":\"c\",\"description\":null}",
           "invalid type: null, expected a string"},
          {"{\"id\":null,\"name\":\"c\"}", "invalid type: null, expected a formatted UUID string"},
          {"{\"id\":" + ID + ",\"name\":\"c\",\"folders\":[[\"a\"],\"b\"]}",
           "invalid type: string \"b\", expected a sequence"},
          {"{\"id\":" + ID + ",\"name\":\"c\",\"requests\":[" + REQ + ",{\"id\":" + ID + "}]}",
           "missing field `name`"},
          {"{\"id\":" + ID + ",\"name\":\"c\",\"name\":\"d\"}", "duplicate field `name`", "ok"},
          {"[]", "invalid length 0" + len5},
          {"[" + ID + "]", "invalid length 1" + len5},
          {"[" + ID + ",\"c\"]", "ok"},
          {"[" + ID + ",\"c\",\"\",[[]],[" + REQ + "]]", "ok"},
          {"[" + ID + ",\"c\",\"\",[],[],1]", "trailing characters",
           "invalid length 6, expected fewer elements in array"},
          {"{\"id\":" + ID + ",\"name\":\"c\"} x", "trailing characters"},
          {"", "EOF while parsing a value"},
          {"null", "invalid type: null, expected struct Collection"},
      });
  // The five-element positional form: an empty description, one folder path with no parts, and one
  // request.
  json::Result<Collection> c = collection_from_str("[" + ID + ",\"c\",\"\",[[]],[" + REQ + "]]");
  ASSERT_TRUE(c.ok());
  // [[]] is read as one folder path that is empty, not as an empty folder list.
  EXPECT_EQ(c->folders, std::vector<FolderPath>{FolderPath{}});
  EXPECT_EQ(c->requests.size(), 1u);
  // file_stem is not part of the stored record, so reading never sets it.
  EXPECT_FALSE(c->file_stem);
  // to_string adds the position that message alone lacks. Worked count: {"id": is 6 columns, the
  // quoted ID 38, ,"name":"c" 11 and the closing brace 1, reaching 56; the space is column 57 and
  // x is column 58.
  json::Result<Collection> t = collection_from_str("{\"id\":" + ID + ",\"name\":\"c\"} x");
  EXPECT_EQ(t.error().to_string(), "trailing characters at line 1 column 58");
}

// An environment is id, name and variables; variables may be left out but not null. Each variable
// is either an object, where key and value are required, or an array of enabled, key, value and
// secret in that order.
TEST(EnvironmentJson, ShapesAndErrors) {
  const Readers<Environment> rd{environment_from_value, environment_from_str,
                                environment_from_slice};
  check_cases(
      rd,
      {
          {"{\"id\":" + ID + ",\"name\":\"e\"}", "ok"},
          {"{\"id\":" + ID + ",\"name\":\"e\",\"variables\":null}",
           "invalid type: null, expected a sequence"},
          {"[" + ID + ",\"e\"]", "ok"},
          {"[]", "invalid length 0, expected struct Environment with 3 elements"},
          {"{\"id\":" + ID + ",\"name\":\"e\",\"variables\":[{}]}", "missing field `key`"},
          {"{\"id\":" + ID + ",\"name\":\"e\",\"variables\":[{\"key\":\"k\"}]}",
           "missing field `value`"},
          {"{\"id\":" + ID + ",\"name\":\"e\",\"variables\":[[true]]}",
           "invalid length 1, expected struct EnvVar with 4 elements"},
          {"{\"id\":" + ID + ",\"name\":\"e\",\"variables\":[[true,\"k\"]]}",
           "invalid length 2, expected struct EnvVar with 4 elements"},
          {"{\"id\":" + ID +
               ",\"name\":\"e\",\"variables\":[{\"key\":\"k\",\"value\":\"v\",\"secret\":null}]}",
           "invalid type: null, expected a boolean"},
      });
  // Object and positional variables can share one list; a missing enabled reads as true, a missing
  // secret as false, and a three-element array leaves secret at false.
  EXPECT_EQ(*env_vars_from_str("[{\"key\":\"k\",\"value\":\"v\"},[false,\"a\",\"b\"]]"),
            (std::vector<EnvVar>{{true, "k", "v", false}, {false, "a", "b", false}}));
  // parse_environment accepts the same object form; a raw 0xff byte inside a string is not valid
  // UTF-8 and is rejected.
  EXPECT_TRUE(parse_environment("{\"id\":" + ID + ",\"name\":\"e\"}").ok());
  EXPECT_EQ(parse_environment("{\"id\":" + ID + ",\"name\":\"\xff\"}").error().message,
            "invalid unicode code point");
}

// History is a bare sequence of entries; each needs id, timestamp and request, while status (u16),
// duration_ms (u128) and size_bytes (u64) may be missing or null. Out-of-range numbers fail with
// the target width in the message, e.g. 70000 lies above the u16 limit of 65535.
TEST(HistoryJson, ShapesAndErrors) {
  const Readers<std::vector<HistoryEntry>> rd{history_entries_from_value, history_entries_from_str,
                                              history_entries_from_slice};
  // Builds a one-entry history around the fixed id, timestamp and request, adding extra members
  // after a comma only when extra is not empty.
  auto entry = [](const std::string& extra) {
    return "[{\"id\":" + ID + ",\"timestamp\":" + TS + ",\"request\":" + REQ +
           (extra.empty() ? "" : "," + extra) + "}]";
  };
  // In array form all six positions must be present even when the last three are null: five is too
  // short and seven too long.
  check_cases(rd, {
                      {"[]", "ok"},
                      {"{}", "invalid type: map, expected a sequence"},
                      {entry(""), "ok"},
                      {entry("\"status\":null,\"duration_ms\":null,\"size_bytes\":null"), "ok"},
                      {entry("\"status\":200,\"duration_ms\":0,\"size_bytes\":5"), "ok"},
                      {"[{\"request\":" + REQ + "}]", "missing field `id`"},
                      {"[{\"id\":" + ID + ",\"timestamp\":" + TS + "}]", "missing field `request`"},
                      {entry("\"status\":70000"), "invalid value: integer `70000`, expected u16"},
                      {entry("\"status\":-1"), "invalid value: integer `-1`, expected u16"},
                      {entry("\"duration_ms\":1.5"), "expected `,` or `}`",
                       "invalid type: floating point `1.5`, expected u128"},
                      {entry("\"duration_ms\":-1"), "number out of range",
                       "invalid value: integer `-1`, expected u128"},
                      {entry("\"size_bytes\":-1"), "invalid value: integer `-1`, expected u64"},
                      {entry("\"status\":1,\"status\":1"), "duplicate field `status`", "ok"},
                      {"[{\"id\":" + ID + ",\"timestamp\":null,\"request\":" + REQ + "}]",
                       "invalid type: null, expected an RFC 3339 formatted date and time string"},
                      {"[{\"id\":" + ID + ",\"timestamp\":" + TS + ",\"request\":null}]",
                       "invalid type: null, expected struct ApiRequest"},
                      {"[[" + ID + "," + TS + "," + REQ + ",null,null]]",
                       "invalid length 5, expected struct HistoryEntry with 6 elements"},
                      {"[[" + ID + "," + TS + "," + REQ + ",null,null,null]]", "ok"},
                      {"[[" + ID + "," + TS + "," + REQ + ",null,null,null,null]]",
                       "trailing characters", "invalid length 7, expected fewer elements in array"},
                      {"[] x", "trailing characters"},
                  });
  // Shortening the +07:00 offset to +7 breaks the RFC 3339 form; the position found in one call's
  // result is applied to another, which holds because entry("") builds the same text each time.
  EXPECT_FALSE(history_entries_from_str(entry("").replace(entry("").find("+07:00"), 6, "+7")).ok());
  // 2^128 - 1, the largest u128, written as a decimal literal.
  json::Result<std::vector<HistoryEntry>> big =
      history_entries_from_str(entry("\"duration_ms\":340282366920938463463374607431768211455"));
  ASSERT_TRUE(big.ok());
  // The value is read without rounding, matching all bits set.
  EXPECT_EQ(*(*big)[0].duration_ms, ~U128{0});
}

// Workspace preferences are active_env_id, open_tabs and active_tab_idx, all optional; when
// present, active_tab_idx must be a non-negative integer and open_tabs a list. A saved tab needs
// only its request, and in array form holds request, collection_id, dirty, req_sub_tab and
// resp_sub_tab.
TEST(WorkspaceJson, ShapesAndErrors) {
  const Readers<WorkspacePrefs> rd{workspace_prefs_from_value, workspace_prefs_from_str,
                                   workspace_prefs_from_slice};
  check_cases(rd, {
                      {"{}", "ok"},
                      {"[null]", "ok"},
                      {"[]", "invalid length 0, expected struct WorkspacePrefs with 3 elements"},
                      {"{\"open_tabs\":null}", "invalid type: null, expected a sequence"},
                      {"{\"active_tab_idx\":-1}", "invalid value: integer `-1`, expected u64"},
                      {"{\"active_tab_idx\":null}", "invalid type: null, expected u64"},
                      {"{\"active_env_id\":null,\"active_env_id\":null}",
                       "duplicate field `active_env_id`", "ok"},
                      {"{\"open_tabs\":[{}]}", "missing field `request`"},
                      {"{\"open_tabs\":[{\"request\":" + REQ + ",\"dirty\":null}]}",
                       "invalid type: null, expected a boolean"},
                      {"{\"open_tabs\":[[]]}",
                       "invalid length 0, expected struct SavedWorkspaceTab with 5 elements"},
                      {"{\"open_tabs\":[[" + REQ + "," + ID + ",true,\"auth\",\"diff\",1]]}",
                       "trailing characters", "invalid length 6, expected fewer elements in array"},
                      {"{} {}", "trailing characters"},
                  });
  // A one-element array holding a null active_env_id equals the default preferences.
  EXPECT_EQ(*workspace_prefs_from_str("[null]"), WorkspacePrefs{});
  // One tab as an object with a null collection_id and one as an array holding only the request;
  // both must take the same defaults below.
  WorkspacePrefs p =
      *workspace_prefs_from_str("{\"open_tabs\":[{\"request\":" + REQ +
                                ",\"collection_id\":null},[" + REQ + "]],\"active_tab_idx\":9}");
  ASSERT_EQ(p.open_tabs.size(), 2u);
  for (const SavedWorkspaceTab& t : p.open_tabs) {
    EXPECT_FALSE(t.collection_id);
    EXPECT_FALSE(t.dirty);
    EXPECT_EQ(t.req_sub_tab, "params");
    EXPECT_EQ(t.resp_sub_tab, "body");
  }
  EXPECT_EQ(p.active_tab_idx, 9u);
  // workspace_tabs_from_slice reads the open_tabs list on its own, without the surrounding
  // preferences.
  EXPECT_EQ(workspace_tabs_from_slice("[{\"request\":" + REQ + "}]")->size(), 1u);
}

// The update manifest's platform table maps a platform key to an asset of url, sha256 and an
// optional size_bytes, in object or array form; only the slice reader is used here.
TEST(UpdateJson, PlatformTable) {
  auto run = [](const std::string& in) {
    json::Result<PlatformAssets> r = platform_assets_from_slice(in);
    // Only the message is compared, so no position text is expected.
    return r.ok() ? std::string("ok") : r.error().message;
  };
  EXPECT_EQ(run("{}"), "ok");
  EXPECT_EQ(run("null"), "invalid type: null, expected a map");
  EXPECT_EQ(run("[]"), "invalid type: sequence, expected a map");
  EXPECT_EQ(run("{\"x\":null}"), "invalid type: null, expected struct PlatformAsset");
  EXPECT_EQ(run("{\"x\":{}}"), "missing field `url`");
  EXPECT_EQ(run("{\"x\":{\"url\":\"u\"}}"), "missing field `sha256`");
  EXPECT_EQ(run("{\"x\":[\"u\"]}"),
            "invalid length 1, expected struct PlatformAsset with 3 elements");
  // An array asset takes at most three elements; a fourth gives a trailing-characters error.
  EXPECT_EQ(run("{\"x\":[\"u\",\"s\",1,2]}"), "trailing characters");
  EXPECT_EQ(run("{\"x\":{\"url\":\"u\",\"sha256\":\"s\",\"size_bytes\":null}}"),
            "invalid type: null, expected u64");
  EXPECT_EQ(run("{\"x\":{\"url\":\"u\",\"sha256\":\"s\",\"size_bytes\":1.5}}"),
            "invalid type: floating point `1.5`, expected u64");
  EXPECT_EQ(run("{\"x\":{\"url\":\"u\",\"sha256\":\"s\",\"size_bytes\":\"1\"}}"),
            "invalid type: string \"1\", expected u64");
  EXPECT_EQ(run("{\"x\":{\"url\":\"u\",\"url\":\"u\",\"sha256\":\"s\"}}"), "duplicate field `url`");

  // The repeated linux_x64 key is accepted at table level and the later value wins, while "
  // linux_x64" with a leading space is a separate key that the lookup does not match.
  PlatformAssets a = *platform_assets_from_slice(
      "{\"linux_x64\":[\"a\",\"s\"],\"linux_x64\":{\"url\":\"b\",\"sha256\":\"t\",\"size_bytes\":7}"
      ","
      "\"windows_x64\":[\"w\",\"w\",1],\" linux_x64\":[\"c\",\"c\"]}");
  // find_platform_asset selects the linux_x64 entry here, so a table holding only windows_x64
  // yields nullptr.
  ASSERT_NE(find_platform_asset(a), nullptr);
  EXPECT_EQ(*find_platform_asset(a), (PlatformAsset{"b", "t", 7}));
  EXPECT_EQ(find_platform_asset(*platform_assets_from_slice("{\"windows_x64\":[\"w\",\"w\"]}")),
            nullptr);
}

}  // namespace
}  // namespace tarmel
