#include "storage/loader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <functional>

#include "data_dir.hpp"
#include "model/rows.hpp"
#include "storage/detail/forms.hpp"
#include "storage/seed.hpp"

namespace tarmel::storage {
namespace {

using testing::DataDir;
using testing::names_in;
using testing::slurp;
using testing::spit;

std::string collection_json(std::string_view id, std::string_view name,
                            const std::string& extra = "") {
  return "{\"id\": \"" + std::string(id) + "\", \"name\": \"" + std::string(name) + "\"" + extra +
         ", \"requests\": []}";
}

std::string env_json(std::string_view id, std::string_view name) {
  return "{\"id\":\"" + std::string(id) + "\",\"name\":\"" + std::string(name) +
         "\",\"variables\":[{\"key\":\"k\",\"value\":\"v\"}]}";
}

std::vector<std::string> names_of(const std::vector<Collection>& list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const auto& c : list) out.push_back(c.name);
  return out;
}

constexpr const char* kId1 = "11111111-1111-4111-8111-111111111111";
constexpr const char* kId2 = "22222222-2222-4222-8222-222222222222";
constexpr const char* kId3 = "33333333-3333-4333-8333-333333333333";
constexpr const char* kId4 = "44444444-4444-4444-8444-444444444444";
constexpr const char* kEnvId = "55555555-5555-4555-8555-555555555555";

TEST(Loader, WhichFilesLoad) {
  DataDir d;
  const auto& dir = d.paths.collections_dir;
  spit(dir / "team.json", collection_json(kId1, "team"));
  spit(dir / "team.old.json", " \r\n\t" + collection_json(kId2, "team old") + "\n\n");
  spit(dir / "Team.JSON", collection_json(kId3, "capital extension"));
  spit(dir / "bom.json", "\xEF\xBB\xBF" + collection_json(kId3, "bom"));
  spit(dir / "trailing.json", collection_json(kId3, "trailing") + " {}");
  spit(dir / "repeated.json", collection_json(kId3, "repeated", ", \"name\": \"again\""));
  spit(dir / "latin1.json", collection_json(kId3, "caf\xE9"));
  spit(dir / "deep.json", std::string(128, '[') + std::string(128, ']'));
  // A request's kept auth content reaching the 128th level (collection, requests, request,
  // auth, then 124 arrays); with 123 arrays the same file loads.
  auto deep_auth = [](int arrays) {
    return "{\"id\": \"" + std::string(kId3) + "\", \"name\": \"deep\", \"requests\": [" +
           "{\"id\": \"" + std::string(kId3) + "\", \"name\": \"r\", \"method\": \"GET\", " +
           "\"url\": \"\", \"auth\": {\"type\": \"none\", \"x\": " + std::string(arrays, '[') +
           std::string(arrays, ']') + "}}]}";
  };
  ASSERT_TRUE(detail::read_collection(deep_auth(123)));
  spit(dir / "deep-auth.json", deep_auth(124));
  std::filesystem::create_directory(dir / "folder.json");
  spit(dir / std::string("raw\xFF.json"), collection_json(kId4, "raw stem"));

  auto store = d.load();
  StoredModel m = store->snapshot();
  EXPECT_EQ(names_of(m.collections), (std::vector<std::string>{"raw stem", "team", "team old"}));
  EXPECT_EQ(*m.collections[0].file_stem, std::string("raw\xFF"));
  EXPECT_EQ(*m.collections[1].file_stem, "team");
  EXPECT_EQ(*m.collections[2].file_stem, "team.old");
  EXPECT_TRUE(m.environments.empty());  // collections exist: no seed

  // A loaded file whose name is not UTF-8 is replaced by the next save, not twinned.
  (void)store->rename_collection(m.collections[0].id, "raw stem");
  auto files = names_in(dir);
  EXPECT_EQ(std::count(files.begin(), files.end(), std::string("raw\xFF.json")), 0);
  EXPECT_EQ(std::count(files.begin(), files.end(), std::string("raw-stem-44444444.json")), 1);
  // Damaged files are left untouched.
  EXPECT_EQ(slurp(dir / "trailing.json"), collection_json(kId3, "trailing") + " {}");
}

TEST(Loader, LegacyNamesAreMigratedOnce) {
  DataDir d;
  const auto& dir = d.paths.collections_dir;
  spit(dir / "legacy.json",
       "{\"id\":\"" + std::string(kId1) +
           "\",\"name\":\"Legacy\",\"requests\":["
           "{\"id\":\"" +
           kId2 +
           "\",\"name\":\"Auth / Login / Get token\",\"method\":\"GET\",\"url\":\"u\"},"
           "{\"id\":\"" +
           kId3 +
           "\",\"name\":\"A/B\",\"method\":\"GET\",\"url\":\"u\"},"
           "{\"id\":\"" +
           kId4 +
           "\",\"name\":\" / Ping\",\"method\":\"GET\",\"url\":\"u\"},"
           "{\"id\":\"" +
           kEnvId +
           "\",\"name\":\"A /  / B\",\"method\":\"GET\",\"url\":\"u\"},"
           "{\"id\":\"66666666-6666-4666-8666-666666666666\",\"name\":\"X / "
           "Y\",\"folder_path\":[\"F\"],\"method\":\"GET\",\"url\":\"u\"}"
           "]}");
  auto m = d.load()->snapshot();
  ASSERT_EQ(m.collections.size(), 1u);
  const auto& reqs = m.collections[0].requests;
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[0].name, "Get token");
  EXPECT_EQ(reqs[0].folder_path, (FolderPath{"Auth", "Login"}));
  EXPECT_EQ(reqs[1].name, "A/B");
  EXPECT_EQ(reqs[2].name, " / Ping");
  EXPECT_TRUE(reqs[2].folder_path.empty());
  EXPECT_EQ(reqs[3].name, "B");
  EXPECT_EQ(reqs[3].folder_path, FolderPath{"A"});
  EXPECT_EQ(reqs[4].name, "X / Y");
  for (const auto& r : reqs) EXPECT_TRUE(is_blank_row(r.params.back()));

  // Re-saved under its computed stem, the old file removed.
  const auto files = d.collection_files();
  ASSERT_EQ(files, std::vector<std::string>{"legacy-11111111.json"});
  struct stat before {};
  ASSERT_EQ(::stat((dir / files[0]).c_str(), &before), 0);
  const std::string bytes = slurp(dir / files[0]);

  // The second start finds nothing to migrate and writes nothing.
  auto again = d.load()->snapshot();
  EXPECT_EQ(again.collections[0].requests[0].name, "Get token");
  struct stat after {};
  ASSERT_EQ(::stat((dir / files[0]).c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);  // atomic rewrites would change the inode
  EXPECT_EQ(slurp(dir / files[0]), bytes);
}

TEST(Loader, SortsByFullyLowerCasedNameKeepingListingOrderForTies) {
  DataDir d;
  const auto& dir = d.paths.collections_dir;
  const char* ids[] = {kId1, kId2, kId3, kId4, kEnvId, "66666666-6666-4666-8666-666666666666"};
  // Listing order is the file-name order: a, b, c, ...
  const char* names[] = {"οδοσ", "beta", "Alpha", "ΟΔΟΣ", "alpha", "İx"};
  const char* files[] = {"a.json", "b.json", "c.json", "d.json", "e.json", "f.json"};
  for (int i = 0; i < 6; ++i) spit(dir / files[i], collection_json(ids[i], names[i]));
  auto m = d.load()->snapshot();
  // "ΟΔΟΣ" lower-cases to "οδος" (final sigma) and orders before "οδοσ"; "İ" to "i̇".
  EXPECT_EQ(names_of(m.collections),
            (std::vector<std::string>{"Alpha", "alpha", "beta", "İx", "ΟΔΟΣ", "οδοσ"}));
}

TEST(Loader, SeedRunsOnlyWhenBothListsAreEmpty) {
  {
    DataDir d;  // empty: seeded
    auto m = d.load()->snapshot();
    ASSERT_EQ(m.collections.size(), 1u);
    const Collection& c = m.collections[0];
    EXPECT_EQ(c.name, "Quick Start Examples");
    EXPECT_EQ(c.description, "Sample requests to test environment variables, JSON body, and Auth");
    ASSERT_EQ(c.requests.size(), 2u);
    EXPECT_EQ(c.requests[0].name, "List Posts (GET + Params)");
    EXPECT_EQ(c.requests[0].url, "{{json_api}}/posts");
    EXPECT_EQ(c.requests[0].params.size(), 2u);
    EXPECT_EQ(c.requests[0].headers.size(), 2u);
    EXPECT_EQ(c.requests[1].name, "Echo JSON + Bearer Auth");
    EXPECT_EQ(c.requests[1].method, HttpMethod::POST);
    EXPECT_EQ(c.requests[1].params.size(), 1u);
    EXPECT_EQ(c.requests[1].headers[0].value, "tarmel-" + std::string(kSeedEngineWord));
    EXPECT_EQ(c.requests[1].body.raw, "{\n  \"app\": \"tarmel\",\n  \"engine\": \"" +
                                          std::string(kSeedEngineWord) +
                                          "\",\n  \"fast\": true\n}");
    ASSERT_TRUE(c.requests[1].auth.is<AuthConfig::Bearer>());
    EXPECT_EQ(c.requests[1].auth.get_if<AuthConfig::Bearer>()->token, "{{demo_token}}");
    ASSERT_EQ(m.environments.size(), 2u);
    EXPECT_EQ(m.environments[0].name, "Demo Public API");
    EXPECT_EQ(m.environments[0].variables.size(), 4u);
    EXPECT_EQ(m.environments[0].variables[0].value, kSeedEchoOrigin);
    EXPECT_TRUE(m.environments[0].variables[2].secret);
    EXPECT_EQ(m.environments[1].name, "Localhost Dev");
    EXPECT_EQ(m.workspace.active_env_id, m.environments[0].id);
    EXPECT_EQ(d.collection_files(),
              std::vector<std::string>{"quick-start-examples-" + c.id.to_string().substr(0, 8) +
                                       ".json"});
    EXPECT_EQ(d.environment_files().size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(d.paths.workspace_file));
    EXPECT_FALSE(std::filesystem::exists(d.paths.history_file));
    // The next start loads the seed instead of seeding again.
    auto again = d.load()->snapshot();
    EXPECT_EQ(again.collections[0].id, c.id);
    EXPECT_EQ(again.environments[0].name, "Demo Public API");
    auto bad = testing::files_differing_from_python(d.paths.data_dir);
    if (bad != std::vector<std::string>{"skip"}) {
      EXPECT_TRUE(bad.empty()) << bad.front();
    }
  }
  {
    DataDir d;  // environments only: nothing seeded
    spit(d.paths.environments_dir / "e.json", env_json(kEnvId, "Mine"));
    auto m = d.load()->snapshot();
    EXPECT_TRUE(m.collections.empty());
    ASSERT_EQ(m.environments.size(), 1u);
    EXPECT_EQ(m.environments[0].variables.size(), 2u);  // padded with the blank row
  }
  {
    DataDir d;  // only damaged files, and a workspace with tabs: seeded beside them
    spit(d.paths.collections_dir / "bad.json", "{");
    spit(d.paths.environments_dir / "bad.json", "[]");
    WorkspacePrefs ws;
    ws.open_tabs.push_back(
        SavedWorkspaceTab{testing::named_request("tab"), std::nullopt, false, "params", "body"});
    ws.active_tab_idx = 5;
    ASSERT_FALSE(save_workspace(d.paths, ws));
    auto m = d.load()->snapshot();
    EXPECT_EQ(m.collections.size(), 1u);
    EXPECT_EQ(m.environments.size(), 2u);
    ASSERT_EQ(m.workspace.open_tabs.size(), 1u);
    EXPECT_TRUE(is_blank_row(m.workspace.open_tabs[0].request.headers.back()));
    EXPECT_EQ(m.workspace.active_tab_idx, 5u);
    EXPECT_EQ(m.workspace.active_env_id, m.environments[0].id);
    EXPECT_EQ(d.collection_files().size(), 2u);
    EXPECT_EQ(slurp(d.paths.collections_dir / "bad.json"), "{");
  }
}

TEST(Loader, DamagedHistoryIsSetAsideAndTheNextPushStartsFresh) {
  DataDir d;
  spit(d.paths.collections_dir / "c.json", collection_json(kId1, "c"));
  spit(d.paths.history_file, "[{\"id\": 1}]");
  spit(d.paths.workspace_file, "{\"active_tab_idx\": -1}");
  auto store = d.load();
  StoredModel m = store->snapshot();
  EXPECT_TRUE(m.history.empty());
  EXPECT_EQ(m.workspace, WorkspacePrefs{});
  std::vector<std::string> aside;
  for (const auto& n : names_in(d.paths.data_dir))
    if (n.find(".unreadable-") != std::string::npos) aside.push_back(n);
  ASSERT_EQ(aside.size(), 2u);
  EXPECT_EQ(aside[0].rfind("history.json.unreadable-", 0), 0u);
  EXPECT_EQ(aside[1].rfind("workspace.json.unreadable-", 0), 0u);
  EXPECT_EQ(slurp(d.paths.data_dir / aside[0]), "[{\"id\": 1}]");

  auto pushed = store->push_history_entry(testing::named_request("first"), nullptr);
  EXPECT_FALSE(pushed.save_error);
  ASSERT_EQ(pushed.history.size(), 1u);
  EXPECT_EQ(detail::read_history(slurp(d.paths.history_file))->size(), 1u);
  EXPECT_EQ(slurp(d.paths.data_dir / aside[0]), "[{\"id\": 1}]");

  // An empty history file holds nothing to keep: loaded as empty, not set aside.
  DataDir e;
  spit(e.paths.collections_dir / "c.json", collection_json(kId1, "c"));
  spit(e.paths.history_file, "");
  EXPECT_TRUE(e.load()->snapshot().history.empty());
  EXPECT_TRUE(std::filesystem::exists(e.paths.history_file));
}

TEST(Loader, LoadedHistoryIsKeptWholeUntilTheFirstPush) {
  DataDir d;
  spit(d.paths.collections_dir / "c.json", collection_json(kId1, "c"));
  std::vector<HistoryEntry> entries;
  for (int i = 0; i < 150; ++i) {
    HistoryEntry e;
    e.id = Uuid::new_v4();
    e.timestamp = now_local();
    e.request = testing::named_request("r" + std::to_string(i));
    entries.push_back(std::move(e));
  }
  ASSERT_FALSE(save_history(d.paths.history_file, entries));
  auto store = d.load();
  StoredModel m = store->snapshot();
  ASSERT_EQ(m.history.size(), 150u);
  EXPECT_TRUE(is_blank_row(m.history[149].request.params.back()));
  ResponseRecord resp;
  resp.status = 200;
  auto pushed = store->push_history_entry(testing::named_request("new"), &resp);
  ASSERT_EQ(pushed.history.size(), 100u);
  EXPECT_EQ(pushed.history[0].request.name, "new");
  EXPECT_EQ(pushed.history[99].request.name, "r98");
  EXPECT_EQ(detail::read_history(slurp(d.paths.history_file))->size(), 100u);
}

TEST(Loader, LeftoverTemporaryFilesAreRemoved) {
  DataDir d;
  spit(d.paths.collections_dir / ".c-11111111.json.tmp-0123456789ab", "partial");
  spit(d.paths.data_dir / ".history.json.tmp-ba9876543210", "partial");
  spit(d.paths.collections_dir / ".keep.json.tmp-notours", "x");
  (void)d.load();
  EXPECT_FALSE(
      std::filesystem::exists(d.paths.collections_dir / ".c-11111111.json.tmp-0123456789ab"));
  EXPECT_FALSE(std::filesystem::exists(d.paths.data_dir / ".history.json.tmp-ba9876543210"));
  EXPECT_TRUE(std::filesystem::exists(d.paths.collections_dir / ".keep.json.tmp-notours"));
}

// Every record file left out is named with its reason, on stderr and in the model, and a
// named pipe among them does not stall the start.
TEST(Loader, SkippedRecordFilesAreReportedWithTheirReason) {
  DataDir d;
  const auto& cols = d.paths.collections_dir;
  spit(cols / "good.json", collection_json(kId1, "good"));
  spit(cols / "bom.json", "\xEF\xBB\xBF" + collection_json(kId2, "bom"));
  spit(cols / "latin1.json", collection_json(kId3, "caf\xE9"));
  spit(cols / "broken.json", "{\"id\": 1}");
  ASSERT_EQ(::mkfifo((cols / "pipe.json").c_str(), 0600), 0);
  std::filesystem::create_directories(cols / "folder.json" / "inside");
  spit(d.paths.environments_dir / "env.json", "[]");
  ::testing::internal::CaptureStderr();
  StoredModel m = load_app_state(d.paths);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(m.collections.size(), 1u);
  EXPECT_EQ(m.collections[0].name, "good");
  ASSERT_EQ(m.skipped_files.size(), 6u);
  EXPECT_EQ(m.skipped_files[0],
            (SkippedFile{"collections/bom.json", "begins with a byte-order mark"}));
  EXPECT_EQ(m.skipped_files[1].file, "collections/broken.json");
  EXPECT_EQ(m.skipped_files[1].reason.rfind("is not a valid collection: ", 0), 0u)
      << m.skipped_files[1].reason;
  EXPECT_EQ(m.skipped_files[2],
            (SkippedFile{"collections/folder.json", "cannot be read: is a folder"}));
  EXPECT_EQ(m.skipped_files[3],
            (SkippedFile{"collections/latin1.json", "is not valid UTF-8 text"}));
  EXPECT_EQ(m.skipped_files[4],
            (SkippedFile{"collections/pipe.json", "cannot be read: is not a regular file"}));
  EXPECT_EQ(m.skipped_files[5].file, "environments/env.json");
  EXPECT_EQ(m.skipped_files[5].reason.rfind("is not a valid environment: ", 0), 0u);
  for (const auto& f : m.skipped_files)
    EXPECT_NE(err.find("tarmel: skipped " + f.file + ": " + f.reason + "\n"), std::string::npos)
        << err;
  // Nothing skipped: nothing reported.
  DataDir clean;
  EXPECT_TRUE(load_app_state(clean.paths).skipped_files.empty());
}

// A data folder that cannot exist (its path runs through a regular file) has no file to
// keep: saves then fail with their own reason.
TEST(Loader, AFolderThatCannotExistKeepsNothingAndSavesSayWhy) {
  testing::TempDir t;
  spit(t.path() / "plain", "a file, not a folder");
  const StoragePaths paths = StoragePaths::under(t.path() / "plain" / "data");
  ::testing::internal::CaptureStderr();
  StoredModel m = load_app_state(paths);
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(m.history_file_kept);
  EXPECT_FALSE(m.workspace_file_kept);
  Store store(paths, std::move(m));
  auto pushed = store.push_history_entry(testing::named_request("r"), nullptr);
  ASSERT_TRUE(pushed.save_error);
  EXPECT_EQ(*pushed.save_error, "Lỗi ghi history: Not a directory");
  auto selected = store.select_environment(std::nullopt);
  ASSERT_TRUE(selected.save_error);
  EXPECT_EQ(selected.save_error->find("kept unchanged"), std::string::npos) << *selected.save_error;
  EXPECT_NE(selected.save_error->find("Not a directory"), std::string::npos)
      << *selected.save_error;
}

// The state a move cut short leaves: Alpha (the source) and Beta (the target) both hold
// "moved"; Gamma holds nothing.
struct TwoFileFixture {
  static std::string request(std::string_view id, std::string_view name, std::string_view folder) {
    return "{\"id\":\"" + std::string(id) + "\",\"name\":\"" + std::string(name) +
           "\",\"method\":\"GET\",\"url\":\"u\",\"folder_path\":[" + std::string(folder) + "]}";
  }
  static std::string collection(std::string_view id, std::string_view name,
                                const std::string& requests) {
    return "{\"id\":\"" + std::string(id) + "\",\"name\":\"" + std::string(name) +
           "\",\"requests\":[" + requests + "]}";
  }
  explicit TwoFileFixture(const DataDir& d) {
    spit(d.paths.collections_dir / "alpha.json",
         collection(kId1, "Alpha",
                    request(kId3, "moved", "\"F\"") + "," + request(kId4, "stays", "")));
    spit(d.paths.collections_dir / "beta.json",
         collection(kId2, "Beta", request(kId3, "moved", "")));
    spit(d.paths.collections_dir / "gamma.json", collection(kEnvId, "Gamma", ""));
  }
};

// How many collection files hold the request.
int files_holding(const DataDir& d, const Uuid& request) {
  int n = 0;
  for (const auto& name : d.collection_files()) {
    auto c = detail::read_collection(slurp(d.paths.collections_dir / name));
    EXPECT_TRUE(c) << name;
    if (c && std::any_of(c->requests.begin(), c->requests.end(),
                         [&](const ApiRequest& r) { return r.id == request; }))
      ++n;
  }
  return n;
}

std::vector<std::string> texts_of(const CollectionList& list) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < list.size(); ++i) out.push_back(list.text(i));
  return out;
}

// A request held by two collections (a move cut short) is kept in the collection first by
// name, and the other file is rewritten without it before anything else happens, so that
// whatever is done to the kept copy holds after the next start.
TEST(Loader, ARequestInTwoCollectionsIsRepairedOnDiskAtTheFirstStart) {
  const Uuid alpha = testing::uuid(kId1), beta = testing::uuid(kId2), gamma = testing::uuid(kEnvId);
  const Uuid moved = testing::uuid(kId3);
  auto move_to = [&](const Uuid& target) {
    return [&, target](Store& s) {
      MoveCollectionItemRpc m{"request", alpha, moved, {}, target, {"G"}, std::nullopt};
      return s.move_item(m).collections;
    };
  };
  const std::vector<std::pair<std::string, std::function<CollectionList(Store&)>>> cases = {
      {"delete request", [&](Store& s) { return s.delete_request(alpha, moved).collections; }},
      {"delete collection", [&](Store& s) { return s.delete_collection(alpha).collections; }},
      {"rename", [&](Store& s) { return s.rename_request(alpha, moved, "Renamed").collections; }},
      {"move back", move_to(beta)},
      {"move elsewhere", move_to(gamma)},
      {"duplicate", [&](Store& s) { return s.duplicate_request(alpha, moved).collections; }},
  };
  for (const auto& [what, change] : cases) {
    SCOPED_TRACE(what);
    DataDir d;
    TwoFileFixture fixture(d);
    ::testing::internal::CaptureStderr();
    auto store = d.load();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said,
              "tarmel: repaired collections/beta.json: left out requests also held by "
              "another collection: " +
                  std::string(kId3) + "\n");
    StoredModel first = store->snapshot();
    ASSERT_EQ(names_of(first.collections), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    EXPECT_EQ(first.collections[0].requests.size(), 2u);
    EXPECT_EQ(first.collections[0].requests[0].folder_path, FolderPath{"F"});
    EXPECT_TRUE(first.collections[1].requests.empty());
    EXPECT_EQ(files_holding(d, moved), 1);
    EXPECT_EQ(d.collection_files(),
              (std::vector<std::string>{"alpha.json", "beta.json", "gamma.json"}));

    const CollectionList answer = change(*store);
    store.reset();
    ::testing::internal::CaptureStderr();
    auto again = d.load();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // nothing left to repair
    EXPECT_EQ(texts_of(again->collections()), texts_of(answer));
    EXPECT_LE(files_holding(d, moved), 1);
  }
}

// One collection (or environment) id in two files: the one first by name is loaded, the other
// file is set aside under a name that does not load, and nothing else changes.
TEST(Loader, ARecordIdInTwoFilesIsLoadedOnceAndTheOtherFileSetAside) {
  DataDir d;
  const std::string old_name =
      TwoFileFixture::collection(kId1, "Old",
                                 TwoFileFixture::request(kId3, "r", "") + "," +
                                     TwoFileFixture::request(kId4, "only in the old file", ""));
  const std::string new_name =
      TwoFileFixture::collection(kId1, "New", TwoFileFixture::request(kId3, "r", ""));
  spit(d.paths.collections_dir / "old.json", old_name);
  spit(d.paths.collections_dir / "new.json", new_name);
  spit(d.paths.environments_dir / "b.json", env_json(kEnvId, "B"));
  spit(d.paths.environments_dir / "a.json", env_json(kEnvId, "A"));
  ::testing::internal::CaptureStderr();
  StoredModel m = load_app_state(d.paths);
  const std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(names_of(m.collections), std::vector<std::string>{"New"});
  ASSERT_EQ(m.environments.size(), 1u);
  EXPECT_EQ(m.environments[0].name, "A");
  const auto cols = d.collection_files();
  ASSERT_EQ(cols.size(), 2u);
  EXPECT_EQ(cols[0], "new.json");
  EXPECT_EQ(cols[1].rfind("old.json.duplicate-", 0), 0u) << cols[1];
  EXPECT_EQ(slurp(d.paths.collections_dir / cols[1]), old_name);  // kept whole
  EXPECT_EQ(slurp(d.paths.collections_dir / "new.json"), new_name);
  const auto envs = d.environment_files();
  ASSERT_EQ(envs.size(), 2u);
  EXPECT_EQ(envs[0], "a.json");
  EXPECT_EQ(envs[1].rfind("b.json.duplicate-", 0), 0u) << envs[1];
  EXPECT_NE(said.find("old.json holds the id of another collection file (" + std::string(kId1) +
                      "), which is loaded in its place; kept as "),
            std::string::npos)
      << said;
  // Loaded again, nothing changes.
  StoredModel again = load_app_state(d.paths);
  EXPECT_EQ(again.collections, m.collections);
  EXPECT_EQ(again.environments, m.environments);
}

// A day from now: file times later than the clock's.
const std::time_t kLater = std::time(nullptr) + 86400;

// Sets a file's modification time, `seconds` after kLater.
void set_time(const std::filesystem::path& file, int seconds) {
  const timespec t{kLater + seconds, 0};
  const timespec times[2] = {t, t};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// A collection file's text with a place in the write order, as this program writes it.
std::string numbered(std::string_view id, std::string_view name, std::uint64_t seq) {
  Collection c = detail::read_collection(TwoFileFixture::collection(id, name, "")).value();
  return detail::collection_file_text(c, seq);
}

// A place in the write order as this program gives it: nanoseconds since 1970, `seconds` after
// kLater.
std::uint64_t place_at(int seconds) {
  return static_cast<std::uint64_t>(kLater + seconds) * 1'000'000'000u;
}

// Of two files holding one collection id the one written last is loaded, whichever name sorts
// first: by their write order numbers, whatever their times say (a clock that jumped, times of
// one second). A file without a number (an older version's, which put its files in order by
// their times) against a numbered one: the later of the numbered file's number and time
// decides against the other's time, equal places going to the numbered file. Files without
// numbers go by their times.
TEST(Loader, OfTwoFilesOfOneRecordTheOneWrittenLastLoads) {
  struct Case {
    const char* what;
    std::string aaa, zzz;    // the texts of aaa.json and zzz.json
    int aaa_time, zzz_time;  // their times, in seconds after kLater
    const char* loaded;
  };
  const std::string plain_aaa = TwoFileFixture::collection(kId1, "Aaa", "");
  const std::string plain_zzz = TwoFileFixture::collection(kId1, "Zzz", "");
  std::string by_hand = numbered(kId1, "Aaa", 1);
  by_hand.replace(by_hand.rfind('1'), 1, "18446744073709551615");
  const Case cases[] = {
      {"no numbers, aaa older", plain_aaa, plain_zzz, 0, 10, "Zzz"},
      {"no numbers, zzz older", plain_aaa, plain_zzz, 10, 0, "Aaa"},
      {"numbers against times", numbered(kId1, "Aaa", 8), numbered(kId1, "Zzz", 7), 0, 10, "Aaa"},
      {"numbers, one second", numbered(kId1, "Aaa", 7), numbered(kId1, "Zzz", 8), 0, 0, "Zzz"},
      {"one number, copies", numbered(kId1, "Aaa", 5), numbered(kId1, "Zzz", 5), 0, 10, "Zzz"},
      {"an older version's later write", plain_aaa, numbered(kId1, "Zzz", 1), 10, 0, "Aaa"},
      {"a file read before the other was numbered", plain_aaa, numbered(kId1, "Zzz", place_at(20)),
       10, 0, "Zzz"},
      {"no number against one, one second", plain_aaa, numbered(kId1, "Zzz", 1), 0, 0, "Zzz"},
      {"a number past the range counts as none", by_hand, numbered(kId1, "Zzz", 2), 0, 10, "Zzz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DataDir d;
    const auto aaa = d.paths.collections_dir / "aaa.json";
    const auto zzz = d.paths.collections_dir / "zzz.json";
    spit(aaa, c.aaa);
    spit(zzz, c.zzz);
    set_time(aaa, c.aaa_time);
    set_time(zzz, c.zzz_time);
    ::testing::internal::CaptureStderr();
    auto store = d.load();
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(names_of(store->snapshot().collections), std::vector<std::string>{c.loaded});
  }
  // A save after a start comes after every number it read and every record file time it found,
  // also of a file it could not read, whose time (whole seconds, as a file system that keeps no
  // finer ones gives it; even ones on FAT) stands for any number up to the end of the next
  // second; the file gets its number as its time.
  DataDir d;
  spit(d.paths.collections_dir / "a.json", numbered(kId1, "A", place_at(100)));
  const auto unreadable = d.paths.collections_dir / "b.json";
  ASSERT_EQ(::mkfifo(unreadable.c_str(), 0600), 0);
  set_time(unreadable, 200);
  ::testing::internal::CaptureStderr();
  auto store = d.load();
  (void)::testing::internal::GetCapturedStderr();
  (void)store->rename_collection(testing::uuid(kId1), "Renamed");
  const auto renamed = d.paths.collections_dir / "renamed-11111111.json";
  const auto seq = detail::write_seq_of(slurp(renamed));
  ASSERT_TRUE(seq);
  EXPECT_GE(*seq, place_at(202));
  struct stat st {};
  ASSERT_EQ(::stat(renamed.c_str(), &st), 0);
  EXPECT_EQ(file_time_ns(st.st_mtim), seq);

  // A number made by hand as high as this program still takes as its own (a century ahead of
  // the clock, less a day) does not stop the order: saves come after it, and after each other.
  DataDir high;
  const std::uint64_t near_bound = write_seq_bound() - 86'400'000'000'000u;
  spit(high.paths.collections_dir / "a.json", numbered(kId1, "A", near_bound));
  auto first = high.load();
  (void)first->rename_collection(testing::uuid(kId1), "B");
  (void)first->rename_collection(testing::uuid(kId1), "C");
  const auto c_seq = detail::write_seq_of(slurp(high.paths.collections_dir / "c-11111111.json"));
  ASSERT_TRUE(c_seq);
  EXPECT_GT(*c_seq, near_bound + 1);
  EXPECT_LE(*c_seq, write_seq_bound());
}

// The data folder's write order file holds the highest number given: a start numbers above it
// also where no file shows that number (a file system that kept its own times, the newer file
// unreadable), the raise comes before the file that needs it and covers a block of saves, and
// a file that holds nothing usable (missing, torn, made by hand, past what this program takes
// as its own) keeps no start or save from going ahead.
TEST(Loader, TheWriteOrderFileKeepsEveryStartAboveTheNumbersGiven) {
  const std::uint64_t given = place_at(3600);  // a day and an hour ahead of the clock
  struct Case {
    const char* what;
    std::optional<std::string> text;  // the write order file (none: missing)
    std::uint64_t at_least;           // the first save's number is above it
  };
  const Case cases[] = {
      {"a number given", write_order_text(given), given},
      {"missing", std::nullopt, 0},
      {"torn", "1", 0},
      {"not a number", "{}\n", 0},
      {"2^64 - 1", "18446744073709551615\n", 0},
      {"a century ahead", write_order_text(write_seq_bound() + 1'000'000'000'000u), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DataDir d;
    spit(d.paths.collections_dir / "a.json", numbered(kId1, "A", 5));
    // The newer file of the record, numbered `given` by an earlier run, cannot be read; its
    // time is the clock's, which the file system kept in place of its number.
    const auto unreadable = d.paths.collections_dir / "b.json";
    ASSERT_EQ(::mkfifo(unreadable.c_str(), 0600), 0);
    if (c.text) spit(d.paths.write_order_file, *c.text);
    ::testing::internal::CaptureStderr();
    auto store = d.load();
    (void)::testing::internal::GetCapturedStderr();
    ino_t raised = 0;
    std::uint64_t last = c.at_least;
    for (int n = 0; n < 5; ++n) {
      auto r = store->rename_collection(testing::uuid(kId1), n % 2 ? "A" : "B");
      ASSERT_FALSE(r.save_error) << *r.save_error;
      const auto file = d.paths.collections_dir / (n % 2 ? "a-11111111.json" : "b-11111111.json");
      const auto seq = detail::write_seq_of(slurp(file));
      ASSERT_TRUE(seq);
      EXPECT_GT(*seq, last);
      EXPECT_LE(*seq, write_seq_bound());
      last = *seq;
      const auto kept = parse_write_order(slurp(d.paths.write_order_file));
      ASSERT_TRUE(kept);
      EXPECT_GE(*kept, *seq);
      EXPECT_LE(*kept, write_seq_bound());
      struct stat st {};
      ASSERT_EQ(::stat(d.paths.write_order_file.c_str(), &st), 0);
      if (n == 0) raised = st.st_ino;
      EXPECT_EQ(st.st_ino, raised) << "raised again within its block, save " << n;
    }
  }
}

// A write order file that cannot be read keeps what it holds unknown: a save that needs a number
// above it is refused (the record and its file stay as they were) until it can be read again,
// missing or holding a number an earlier run gave (ahead of the clock), which the save's number
// is then above.
TEST(Loader, AWriteOrderFileThatCannotBeReadRefusesSavesUntilItCan) {
  const std::uint64_t given = place_at(3600);
  for (const std::optional<std::uint64_t> again : {std::optional<std::uint64_t>{}, {given}}) {
    SCOPED_TRACE(again ? "holding a number given" : "missing");
    DataDir d;
    spit(d.paths.collections_dir / "a.json", numbered(kId1, "A", 5));
    std::filesystem::create_directory(d.paths.write_order_file);
    ::testing::internal::CaptureStderr();
    auto store = d.load();
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("write_order.json cannot be read"),
              std::string::npos);
    const std::string before = slurp(d.paths.collections_dir / "a.json");
    auto created = store->create_collection("New");
    ASSERT_TRUE(created.save_error);
    EXPECT_NE(created.save_error->find("write_order.json cannot be read: is a folder"),
              std::string::npos)
        << *created.save_error;
    EXPECT_EQ(names_of(store->snapshot().collections), std::vector<std::string>{"A"});
    EXPECT_EQ(slurp(d.paths.collections_dir / "a.json"), before);
    EXPECT_EQ(d.collection_files(), std::vector<std::string>{"a.json"});

    std::filesystem::remove(d.paths.write_order_file);
    if (again) spit(d.paths.write_order_file, write_order_text(*again));
    created = store->create_collection("New");
    EXPECT_FALSE(created.save_error);
    EXPECT_EQ(names_of(store->snapshot().collections), (std::vector<std::string>{"A", "New"}));
    const auto kept = parse_write_order(slurp(d.paths.write_order_file));
    EXPECT_TRUE(kept);
    const auto files = d.collection_files();
    ASSERT_EQ(files.size(), 2u);
    const auto seq = detail::write_seq_of(slurp(d.paths.collections_dir / files[1]));
    ASSERT_TRUE(seq);
    EXPECT_GT(*seq, again.value_or(0));
    EXPECT_LE(*seq, kept.value_or(0));
  }
}

// A raise never lowers the write order file: a number that another program on the folder put
// there, past this one's block, stays, and the save that needed the raise is numbered after it.
TEST(Loader, ARaiseOfTheWriteOrderFileNeverLowersIt) {
  DataDir d;
  spit(d.paths.collections_dir / "a.json", numbered(kId1, "A", 5));
  auto store = d.load();
  ASSERT_FALSE(store->rename_collection(testing::uuid(kId1), "B").save_error);
  const auto own = parse_write_order(slurp(d.paths.write_order_file));
  ASSERT_TRUE(own);
  const std::uint64_t other = place_at(3600);
  spit(d.paths.write_order_file, write_order_text(other));
  note_write_seq(*own + 1);  // this program's counter past its block: the next save raises
  ASSERT_FALSE(store->rename_collection(testing::uuid(kId1), "C").save_error);
  const auto seq = detail::write_seq_of(slurp(d.paths.collections_dir / "c-11111111.json"));
  ASSERT_TRUE(seq);
  EXPECT_GT(*seq, other);
  const auto kept = parse_write_order(slurp(d.paths.write_order_file));
  ASSERT_TRUE(kept);
  EXPECT_GE(*kept, other);
  EXPECT_GE(*kept, *seq);
}

// A data folder's write order file closes with the folder: saves into the next one are not
// refused for a file whose folder is gone (here one that could not be read, so that it is read
// again at the next save), and nothing is written where it was.
TEST(Loader, AClosedWriteOrderFileIsNoLongerKept) {
  std::filesystem::path gone;
  {
    DataDir d;
    std::filesystem::create_directory(d.paths.write_order_file);
    ::testing::internal::CaptureStderr();
    auto store = d.load();
    ::testing::internal::GetCapturedStderr();
    gone = d.paths.data_dir;
  }
  DataDir e;
  Store store(e.paths, StoredModel{});
  const auto created = store.create_collection("New");
  EXPECT_FALSE(created.save_error) << *created.save_error;
  EXPECT_FALSE(std::filesystem::exists(gone));
}

// What the start writes itself (a migration of older names, a repair) never outranks a file
// written later by an earlier run: of a record in two files, the one written last is loaded
// and only then migrated.
TEST(Loader, AMigrationAtStartDoesNotOutrankTheFileWrittenLast) {
  DataDir d;
  const std::string legacy = TwoFileFixture::request(kId3, "Old / r", "");
  spit(d.paths.collections_dir / "aaa.json",
       TwoFileFixture::collection(kId1, "Aaa", legacy));  // older, in the older form
  Collection newer =
      detail::read_collection(
          TwoFileFixture::collection(kId1, "Zzz", TwoFileFixture::request(kId4, "n", "")))
          .value();
  spit(d.paths.collections_dir / "zzz.json", detail::collection_file_text(newer, 3));
  ::testing::internal::CaptureStderr();
  StoredModel m = load_app_state(d.paths);
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_EQ(names_of(m.collections), std::vector<std::string>{"Zzz"});
  ASSERT_EQ(m.collections[0].requests.size(), 1u);
  EXPECT_EQ(m.collections[0].requests[0].name, "n");
  StoredModel again = load_app_state(d.paths);
  EXPECT_EQ(again.collections, m.collections);
}

// A request copy that differs from the kept one is kept too, under an id of its own that the
// next start gives again; its file is rewritten, so that nothing is left to repair.
TEST(Loader, ARequestCopyThatDiffersIsKeptUnderItsOwnId) {
  DataDir d;
  spit(d.paths.collections_dir / "alpha.json",
       TwoFileFixture::collection(kId1, "Alpha", TwoFileFixture::request(kId3, "old", "")));
  spit(d.paths.collections_dir / "beta.json",
       TwoFileFixture::collection(kId2, "Beta", TwoFileFixture::request(kId3, "edited", "")));
  ::testing::internal::CaptureStderr();
  StoredModel m = load_app_state(d.paths);
  const std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(m.collections.size(), 2u);
  ASSERT_EQ(m.collections[1].requests.size(), 1u);
  const ApiRequest& copy = m.collections[1].requests[0];
  EXPECT_EQ(m.collections[0].requests.at(0).name, "old");
  EXPECT_EQ(copy.name, "edited");
  EXPECT_NE(copy.id, testing::uuid(kId3));
  EXPECT_EQ(copy.id.version(), 4);
  EXPECT_NE(said.find("kept under new ids: " + std::string(kId3) + " as " + copy.id.to_string()),
            std::string::npos)
      << said;
  EXPECT_EQ(files_holding(d, testing::uuid(kId3)), 1);
  ::testing::internal::CaptureStderr();
  StoredModel again = load_app_state(d.paths);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(again.collections, m.collections);
}

}  // namespace
}  // namespace tarmel::storage
