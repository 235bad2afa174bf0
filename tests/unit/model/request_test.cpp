/*
 * Tests the in-memory model helpers without JSON: fresh requests and their defaults, row
 * constructors, deep cloning, and the blank-row rules behind sanitize and ensure. It also covers
 * header-name matching, folder path splitting, the retain filters over folders, requests and
 * history, and the defaults of collections and workspace tabs. Sanitize returns a cleaned copy and
 * ensure appends in place, and the tests call them in that order.
 */
#include <gtest/gtest.h>

#include "model/collection.hpp"
#include "model/history.hpp"
#include "model/request.hpp"
#include "model/rows.hpp"

namespace tarmel {
namespace {

TEST(NewRequest, DefaultsAndFreshIds) {
  ApiRequest a = new_request();
  ApiRequest b = new_request();
  // Each call draws a new id, and it carries the version 4 and RFC 4122 variant bits: the top two
  // bits of byte 8 are 10.
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.id.version(), 4);
  EXPECT_EQ(a.id.bytes[8] & 0xC0, 0x80);
  // With the ids made equal the requests compare equal, so the id is the only part that varies
  // between calls.
  b.id = a.id;
  EXPECT_EQ(a, b);

  EXPECT_EQ(a.name, "New Request");
  EXPECT_TRUE(a.folder_path.empty());
  EXPECT_EQ(a.method, HttpMethod::GET);
  EXPECT_EQ(a.url, "");
  // A fresh request shows one blank row in each editable list, while extractors start empty.
  EXPECT_EQ(a.params, std::vector<KeyValue>{KeyValue{}});
  EXPECT_EQ(a.headers, std::vector<KeyValue>{KeyValue{}});
  EXPECT_TRUE(a.auth.is<AuthConfig::None>());
  EXPECT_EQ(a.body.body_type, BodyType::none);
  EXPECT_EQ(a.body.raw, "");
  EXPECT_EQ(a.body.url_encoded, std::vector<KeyValue>{KeyValue{}});
  EXPECT_EQ(a.body.multipart, std::vector<FormField>{FormField{}});
  EXPECT_TRUE(a.extractors.empty());
  EXPECT_FALSE(a.on_401_refresh_request_id.has_value());
  EXPECT_TRUE(a.params[0].enabled);
  EXPECT_TRUE(a.body.multipart[0].enabled);
  EXPECT_FALSE(a.body.multipart[0].is_file);
}

TEST(RowConstructors, Values) {
  EXPECT_EQ(KeyValue::make("k", "v"), (KeyValue{true, "k", "v", ""}));
  EXPECT_EQ(cookie_header_row("a=1"), (KeyValue{true, "Cookie", "a=1", ""}));
  EXPECT_EQ(content_type_header_row("text/plain"),
            (KeyValue{true, "Content-Type", "text/plain", ""}));
  EXPECT_EQ(FormField::file("f", "@/tmp/x"), (FormField{true, "f", "@/tmp/x", true}));
  EXPECT_EQ(FormField::text("f", "v"), (FormField{true, "f", "v", false}));
}

TEST(Clone, DeepAndIndependent) {
  ApiRequest a = new_request();
  a.folder_path = {"A", "B"};
  a.on_401_refresh_request_id = Uuid::new_v4();
  a.auth = AuthConfig::Basic{"u", "p"};
  ApiRequest c = a.clone();
  EXPECT_EQ(c, a);
  c.params[0].key = "changed";
  c.folder_path[0] = "Z";
  EXPECT_EQ(a.params[0].key, "");
  EXPECT_EQ(a.folder_path[0], "A");
}

TEST(BlankRows, Tests) {
  // A row is blank when key and value hold only white space, including U+3000, NBSP and tab.
  // Enabled, description and is_file do not matter; for FormField and EnvVar a key or value makes
  // the row non-blank.
  EXPECT_TRUE(is_blank_row(KeyValue{false, " ", "", "note"}));
  EXPECT_TRUE(is_blank_row(KeyValue{true, "\u3000", "\u00a0\t", ""}));
  EXPECT_FALSE(is_blank_row(KeyValue{true, "", "x", ""}));
  EXPECT_TRUE(is_blank_row(FormField{true, "", " ", true}));
  EXPECT_FALSE(is_blank_row(FormField{true, "k", "", false}));
  EXPECT_TRUE(is_blank_row(EnvVar{false, " ", "", true}));
  EXPECT_FALSE(is_blank_row(EnvVar{true, "", "v", false}));
  // extractors: blank when no variable and (status source or no path)
  EXPECT_TRUE(is_blank_row(ResponseExtractor{true, ExtractorSource::status, "x", " ", false}));
  EXPECT_FALSE(is_blank_row(ResponseExtractor{true, ExtractorSource::header, "x", "", false}));
  EXPECT_FALSE(is_blank_row(ResponseExtractor{true, ExtractorSource::body, "$.a", "", false}));
  EXPECT_TRUE(is_blank_row(ResponseExtractor{true, ExtractorSource::body, " ", "", true}));
  // A variable makes an extractor non-blank even with an empty path and a status source.
  EXPECT_FALSE(is_blank_row(ResponseExtractor{true, ExtractorSource::status, "", "v", false}));
}

// Each list ends with exactly one blank row after sanitize then ensure, whatever it held.
TEST(BlankRows, SanitizeThenEnsureLeavesOneTrailingBlank) {
  ApiRequest r = new_request();
  // The rows mix blanks at the start, middle and end with a row that holds only a note, which
  // still counts as blank.
  r.params = {KeyValue{}, KeyValue::make("a", "1"), KeyValue{false, "", "", "only a note"},
              KeyValue::make("b", "2"), KeyValue{}};
  r.headers = {KeyValue{}, KeyValue{}};
  r.body.url_encoded = {};
  r.body.multipart = {FormField::text("f", "v"), FormField{}, FormField::file("g", "/p")};
  r.extractors = {ResponseExtractor{true, ExtractorSource::status, "p", "", false},
                  ResponseExtractor{true, ExtractorSource::status, "", "code", false},
                  ResponseExtractor{}};

  // Sanitize removes every blank row and keeps the order of the rest, returning a copy.
  ApiRequest stored = sanitize_request(r);
  EXPECT_EQ(stored.params,
            (std::vector<KeyValue>{KeyValue::make("a", "1"), KeyValue::make("b", "2")}));
  EXPECT_TRUE(stored.headers.empty());
  // The text row f and the file row g remain, and the blank row between them is removed.
  EXPECT_EQ(stored.body.multipart.size(), 2u);
  // The first extractor has path "p" but a status source and no variable, so it is blank and
  // removed.
  ASSERT_EQ(stored.extractors.size(), 1u);
  EXPECT_EQ(stored.extractors[0].variable, "code");
  EXPECT_EQ(r.params.size(), 5u);  // the original is untouched

  // Ensure appends one blank row to any list whose last row is not blank, which also covers the
  // emptied headers and url_encoded.
  ensure_blank_rows(stored);
  auto check = [](const auto& list) {
    ASSERT_FALSE(list.empty());
    EXPECT_TRUE(is_blank_row(list.back()));
    for (std::size_t i = 0; i + 1 < list.size(); ++i) EXPECT_FALSE(is_blank_row(list[i]));
  };
  check(stored.params);
  check(stored.headers);
  check(stored.body.url_encoded);
  check(stored.body.multipart);
  check(stored.extractors);
  // The appended extractor is default-constructed.
  EXPECT_EQ(stored.extractors.back(), ResponseExtractor{});

  // Ensure looks at the last row only: middle blanks stay, a blank last row gets no sibling.
  ApiRequest again = stored;
  ensure_blank_rows(again);
  EXPECT_EQ(again, stored);
  // r.params still has its 5 unsanitized rows ending in a blank. Pushing c=3 makes the last row
  // non-blank, so ensure adds one blank, giving 7, and the blank at index 0 stays.
  r.params.push_back(KeyValue::make("c", "3"));
  ensure_blank_rows(r);
  EXPECT_EQ(r.params.size(), 7u);
  EXPECT_EQ(r.params[0], KeyValue{});
}

TEST(BlankRows, EnvironmentVariables) {
  // A new environment starts with one blank variable row.
  Environment e = Environment::make("Local");
  ASSERT_EQ(e.variables, std::vector<EnvVar>{EnvVar{}});
  e.variables = {EnvVar{}, EnvVar{true, "k", "v", true}, EnvVar{true, " ", " ", false}};
  // Both the leading blank row and the whitespace-only row are removed.
  Environment s = sanitize_environment(e);
  EXPECT_EQ(s.variables, (std::vector<EnvVar>{EnvVar{true, "k", "v", true}}));
  ensure_blank_variable_row(s);
  EXPECT_EQ(s.variables.size(), 2u);
  // The last row is already blank, so a second call adds nothing.
  ensure_blank_variable_row(s);
  EXPECT_EQ(s.variables.size(), 2u);
}

TEST(HeaderNames, AcceptAndContentTypeIgnoreAsciiCaseOnly) {
  // A disabled "ACCEPT" row with no value still counts; a trailing blank does not match.
  EXPECT_TRUE(find_accept_header({KeyValue::make("X", "1"), KeyValue{false, "ACCEPT", "", ""}}));
  // Only exact "accept" ignoring ASCII case matches: a trailing space or an extra letter does not.
  EXPECT_FALSE(find_accept_header({KeyValue::make("accept ", "x"), KeyValue::make("Accepts", "")}));
  EXPECT_FALSE(find_accept_header({}));
  for (std::string_view n : {"content-type", "Content-Type", "CONTENT-TYPE"})
    EXPECT_FALSE(is_not_content_type(n)) << n;
  // Anything but the exact name counts as not content-type, including an empty name and a trailing
  // space.
  for (std::string_view n : {"content-type ", "content_type", "Content-Length", ""})
    EXPECT_TRUE(is_not_content_type(n)) << n;
}

TEST(FolderPaths, SplitSlashPath) {
  // Segments are trimmed, including U+3000, and empty segments are dropped, so a path of only
  // slashes and spaces gives no folders.
  EXPECT_EQ(split_slash_path(""), FolderPath{});
  EXPECT_EQ(split_slash_path(" / // \u3000/"), FolderPath{});
  // Inner spaces and backslashes stay inside a segment; only '/' separates.
  EXPECT_EQ(split_slash_path(" a b / c\\d //e "), (FolderPath{"a b", "c\\d", "e"}));
}

TEST(FolderPaths, SplitFolderPathOfRequest) {
  ApiRequest r = new_request();
  r.name = "A / B / Get";
  // With no folder_path, the folders come from the name: the last segment is the request's own
  // name and the segments before it are folders.
  EXPECT_EQ(split_folder_path(r), (FolderPath{"A", "B"}));
  r.name = " / Get";
  EXPECT_EQ(split_folder_path(r), FolderPath{});
  r.name = "A/B";
  // "A/B" with no spaces around the slash gives no folders.
  EXPECT_EQ(split_folder_path(r), FolderPath{});
  r.name = "A /  / Get";
  // The empty middle segment is dropped, leaving only "A".
  EXPECT_EQ(split_folder_path(r), (FolderPath{"A"}));
  r.folder_path = {"X"};
  // A set folder_path is used instead of splitting the name.
  EXPECT_EQ(split_folder_path(r), (FolderPath{"X"}));
}

TEST(Filters, FoldersAndRequests) {
  std::vector<FolderPath> folders = {{"A"}, {"A", "B"}, {"AB"}, {"a"}, {"B", "A"}, {}};
  // Removes the folder and everything under it by exact, case-sensitive segment prefix, so {"AB"},
  // {"a"} and {"B","A"} stay.
  retain_folders_outside(folders, {"A"});
  EXPECT_EQ(folders, (std::vector<FolderPath>{{"AB"}, {"a"}, {"B", "A"}, {}}));
  // The empty prefix matches every path, including the root {}.
  retain_folders_outside(folders, {});
  EXPECT_TRUE(folders.empty());

  ApiRequest in_a = new_request();
  in_a.folder_path = {"A", "C"};
  ApiRequest legacy = new_request();
  legacy.name = "A / Old";
  ApiRequest root = new_request();
  std::vector<ApiRequest> reqs = {in_a, legacy, root, root};
  // The request named "A / Old" counts as inside A through its name, so only the two root copies
  // remain.
  retain_requests_outside_folder(reqs, {"A"});
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].id, root.id);

  reqs.push_back(in_a);
  // Every request with this id goes, so both root copies are removed.
  retain_requests_except(reqs, root.id);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].id, in_a.id);
  // An id that matches nothing leaves the list unchanged.
  retain_requests_except(reqs, Uuid::new_v4());
  EXPECT_EQ(reqs.size(), 1u);
  retain_requests_outside_folder(reqs, {});
  EXPECT_TRUE(reqs.empty());
}

TEST(Filters, History) {
  Uuid a = Uuid::new_v4();
  Uuid b = Uuid::new_v4();
  std::vector<HistoryEntry> h(3);
  h[0].id = a;
  h[1].id = b;
  h[2].id = a;
  // Every entry with id a is removed, not only the first.
  retain_history_except(h, a);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].id, b);
}

TEST(Constructors, CollectionAndWorkspaceDefaults) {
  Collection c = Collection::make("C");
  EXPECT_EQ(c.name, "C");
  EXPECT_TRUE(c.description.empty() && c.folders.empty() && c.requests.empty());
  EXPECT_FALSE(c.file_stem.has_value());
  // New workspace tabs open on params for the request and on body for the response.
  EXPECT_EQ(default_sub_tab(), "body");
  SavedWorkspaceTab t;
  EXPECT_EQ(t.req_sub_tab, "params");
  EXPECT_EQ(t.resp_sub_tab, "body");
}

}  // namespace
}  // namespace tarmel
