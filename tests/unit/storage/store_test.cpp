/*
 * Exercises Store, which keeps the model in memory and writes each change to the data folder:
 * environment variables, environments, history, the workspace and collections. Each test builds a
 * Store on a fresh DataDir, calls its methods, then checks both the answer and the files, read
 * back through the detail readers or a full load. Answers carry the changed lists together with a
 * save_error. The later tests check that an answer's collection texts are shared rather than
 * recopied, and that a change whose file cannot be written is taken back so that memory matches
 * disk.
 */
#include "storage/store.hpp"

#include <gtest/gtest.h>

#include "data_dir.hpp"
#include "json/write.hpp"
#include "model/collection_json.hpp"
#include "model/rows.hpp"
#include "storage/detail/forms.hpp"

namespace tarmel::storage {
namespace {

using testing::DataDir;
using testing::slurp;

// Builds an EnvVar with secret off and enabled on unless told otherwise, so each expected row is a
// single call.
EnvVar var(std::string key, std::string value, bool secret = false, bool enabled = true) {
  EnvVar v;
  v.key = std::move(key);
  v.value = std::move(value);
  v.secret = secret;
  v.enabled = enabled;
  return v;
}

// Reads the environment as its file holds it, found through the stem the store assigned; both the
// stem and the parsed result are dereferenced directly, so it is only used on an environment the
// store has saved.
Environment env_file(const DataDir& d, const Environment& e) {
  return *detail::read_environment(slurp(d.paths.environments_dir / (*e.file_stem + ".json")));
}

TEST(StoreAccessors, UpsertCreatesLocalWhenThereIsNoEnvironment) {
  DataDir d;
  Store store(d.paths, StoredModel{});
  // The key is trimmed, so "  token " is stored and reported as "token", while the value "abc" is
  // kept exactly as given.
  auto r = store.upsert_env_vars({ExtractorMatch{"  token ", "abc", false}});
  ASSERT_EQ(r.environments.size(), 1u);
  const Environment& local = r.environments[0];
  EXPECT_EQ(local.name, "Local");
  EXPECT_EQ(r.active_env_id, local.id);
  EXPECT_FALSE(r.save_error);
  EXPECT_EQ(r.extracted, (std::vector<ExtractedVar>{{"token", "abc", false}}));
  // In memory the list ends with one blank row for editing; the file holds only the real row.
  EXPECT_EQ(local.variables, (std::vector<EnvVar>{var("token", "abc"), EnvVar{}}));
  EXPECT_EQ(env_file(d, local).variables, std::vector<EnvVar>{var("token", "abc")});
  // Creating the environment also made it active, so workspace.json is written with its id.
  EXPECT_EQ(detail::read_workspace(slurp(d.paths.workspace_file))->active_env_id, local.id);

  // A name of white space only is skipped, but the target is still chosen and written.
  DataDir e;
  Store empty(e.paths, StoredModel{});
  auto skipped = empty.upsert_env_vars({ExtractorMatch{" \t", "x", true}});
  EXPECT_TRUE(skipped.extracted.empty());
  ASSERT_EQ(skipped.environments.size(), 1u);
  EXPECT_EQ(e.environment_files().size(), 1u);
}

TEST(StoreAccessors, UpsertUpdatesAppendsAndPreviews) {
  DataDir d;
  StoredModel m;
  Environment first = Environment::make("First");
  Environment active = Environment::make("Active");
  // Blank-keyed rows sit before, between and after the real ones; the disabled Token row and the
  // secret pw row exercise the update rules.
  active.variables = {var("", ""), var("Token", "old", false, false), var(" ", ""),
                      var("pw", "hidden", true), var("", "")};
  m.environments = {first, active};
  m.workspace.active_env_id = active.id;
  Store store(d.paths, std::move(m));

  const std::string forty = std::string(39, 'a') + "é";  // 40 scalar values, 41 bytes
  const std::string forty_one = forty + "ü";
  auto r = store.upsert_env_vars({
      ExtractorMatch{" Token ", "new value ", false},  // updates and re-enables
      ExtractorMatch{"pw", "visible?", false},         // already secret: masked
      ExtractorMatch{"p40", forty, false},
      ExtractorMatch{"p41", forty_one, false},
      ExtractorMatch{"token", "lower", false},  // differs in case: appended
      ExtractorMatch{"s", "", true},
  });
  EXPECT_FALSE(r.save_error);
  EXPECT_EQ(r.active_env_id, active.id);
  ASSERT_EQ(r.extracted.size(), 6u);
  EXPECT_EQ(r.extracted[0], (ExtractedVar{"Token", "new value ", false}));
  // pw was already secret, so its preview is masked even though the match says not secret, and the
  // row stays secret with the new value.
  EXPECT_EQ(r.extracted[1], (ExtractedVar{"pw", "••••••••", true}));
  // Previews are cut by scalar values, not bytes: forty, with 40 values, passes whole, while
  // forty_one, with 41, becomes forty plus an ellipsis.
  EXPECT_EQ(r.extracted[2].value_preview, forty);
  EXPECT_EQ(r.extracted[3].value_preview, forty + "…");
  EXPECT_EQ(r.extracted[4], (ExtractedVar{"token", "lower", false}));
  // An empty value is masked all the same once the match marks it secret.
  EXPECT_EQ(r.extracted[5], (ExtractedVar{"s", "••••••••", true}));

  const Environment& after = r.environments.at(1);
  // The first append removed the blank rows in the middle; one blank row ends the list.
  EXPECT_EQ(after.variables,
            (std::vector<EnvVar>{var("Token", "new value "), var("pw", "visible?", true),
                                 var("p40", forty), var("p41", forty_one), var("token", "lower"),
                                 var("s", "", true), EnvVar{}}));
  // The file has the six real rows; the trailing blank row is not written.
  EXPECT_EQ(env_file(d, after).variables.size(), 6u);
  EXPECT_EQ(r.environments[0].variables.size(), 1u);              // untouched
  EXPECT_FALSE(std::filesystem::exists(d.paths.workspace_file));  // active one existed

  // An update in place leaves blank rows in the middle where they are.
  StoredModel m2;
  Environment e2 = Environment::make("E");
  e2.variables = {var("a", "1"), var("", ""), var("b", "2")};
  m2.environments = {e2};
  m2.workspace.active_env_id = e2.id;
  DataDir d2;
  Store s2(d2.paths, std::move(m2));
  auto r2 = s2.upsert_env_vars({ExtractorMatch{"b", "3", false}});
  // b already existed, so nothing was appended and the blank row between a and b stays; only the
  // trailing blank row is added.
  EXPECT_EQ(r2.environments[0].variables,
            (std::vector<EnvVar>{var("a", "1"), var("", ""), var("b", "3"), EnvVar{}}));
}

// The active id names no environment. Lookups then report none and the placeholder name, while an
// upsert falls back to the first environment, makes it active and writes the workspace.
TEST(StoreAccessors, ActiveEnvironmentDoesNotFallBackButUpsertDoes) {
  DataDir d;
  StoredModel m;
  m.environments = {Environment::make("One"), Environment::make("Two")};
  const Uuid gone = Uuid::new_v4();
  m.workspace.active_env_id = gone;
  Store store(d.paths, std::move(m));
  EXPECT_FALSE(store.active_environment());
  // A null id and an unknown id both yield the name "No Environment"; the unknown one also carries
  // no environment.
  EXPECT_EQ(store.environment_by_id(std::nullopt).name, "No Environment");
  EXPECT_FALSE(store.environment_by_id(gone).environment);
  EXPECT_EQ(store.environment_by_id(gone).name, "No Environment");
  const Uuid two = store.snapshot().environments[1].id;
  auto named = store.environment_by_id(two);
  EXPECT_EQ(named.name, "Two");
  ASSERT_TRUE(named.environment);

  auto r = store.upsert_env_vars({ExtractorMatch{"k", "v", false}});
  EXPECT_EQ(r.active_env_id, r.environments[0].id);
  // The upsert chose the first environment, One, not the named Two.
  EXPECT_EQ(store.active_environment()->name, "One");
  EXPECT_EQ(detail::read_workspace(slurp(d.paths.workspace_file))->active_env_id,
            r.environments[0].id);
}

TEST(StoreAccessors, HistoryKeepsAHundredNewestFirst) {
  DataDir d;
  Store store(d.paths, StoredModel{});
  HistoryResult last;
  // 101 pushes. The one named "0" falls off, leaving 100 entries, newest first, from "100" down to
  // "1".
  for (int i = 0; i < 101; ++i)
    last = store.push_history_entry(testing::named_request(std::to_string(i)), nullptr);
  ASSERT_EQ(last.history.size(), 100u);
  EXPECT_EQ(last.history.front().request.name, "100");
  EXPECT_EQ(last.history.back().request.name, "1");
  // In memory each entry's params end with a blank row; the file's copy has no params and no
  // status, the push having been given nullptr.
  EXPECT_TRUE(is_blank_row(last.history[0].request.params.back()));
  auto file = detail::read_history(slurp(d.paths.history_file));
  ASSERT_EQ(file->size(), 100u);
  EXPECT_TRUE(file->at(0).request.params.empty());
  EXPECT_FALSE(file->at(0).status);
}

TEST(StoreRoutes, EnvironmentSaveDeleteSelect) {
  DataDir d;
  Store store(d.paths, StoredModel{});
  Environment e = Environment::make("Staging");
  e.variables = {var("url", "x")};
  auto saved = store.save_environment(e);
  ASSERT_EQ(saved.environments.size(), 1u);
  // One variable becomes two: the saved environment gains a trailing blank row.
  EXPECT_EQ(saved.environments[0].variables.size(), 2u);
  // Kept so the test can check that the old file is gone after the rename.
  const std::string stem = *saved.environments[0].file_stem;
  // Saved again under a new name: its file is renamed, its place kept.
  Environment other = Environment::make("Another");
  (void)store.save_environment(other);
  e.name = "Production";
  saved = store.save_environment(e);
  EXPECT_EQ(saved.environments[0].name, "Production");
  // The rename replaced the file, so there are still two files, one for each environment.
  EXPECT_EQ(d.environment_files().size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(d.paths.environments_dir / (stem + ".json")));

  EXPECT_EQ(store.select_environment(e.id).active_env_id, e.id);
  auto del = store.delete_environment(e.id);
  // Deleting the active environment leaves the remaining one, Another, active.
  EXPECT_EQ(del.active_env_id, other.id);
  EXPECT_EQ(d.environment_files().size(), 1u);
  del = store.delete_environment(other.id);
  EXPECT_TRUE(del.environments.empty());
  EXPECT_FALSE(del.active_env_id);
  // With no environment left, none is active, in memory and in workspace.json alike.
  EXPECT_FALSE(detail::read_workspace(slurp(d.paths.workspace_file))->active_env_id);
}

TEST(StoreRoutes, TransactStepsUseTheStoresWriters) {
  DataDir d;
  Store store(d.paths, StoredModel{});
  // An import-like step: add an environment, make it active, write both files.
  auto err = store.transact([](Store::Txn& txn) {
    Environment e = Environment::make("Imported");
    SaveError first = txn.save_environment(e);
    // e.id is read before e is moved into the list.
    txn.model.workspace.active_env_id = e.id;
    txn.model.environments.push_back(std::move(e));
    // The workspace write's result is folded into first, so the step returns one error for both
    // writes.
    keep_first(first, txn.save_workspace());
    return first;
  });
  EXPECT_FALSE(err);
  EXPECT_EQ(d.environment_files().size(), 1u);
  EXPECT_EQ(store.active_environment()->name, "Imported");
  EXPECT_FALSE(store.transact([](Store::Txn& txn) {
    // The file is deleted through the record still in the list, before the list is cleared.
    SaveError e = txn.delete_environment_file(txn.model.environments.at(0));
    txn.model.environments.clear();
    return e;
  }));
  EXPECT_TRUE(d.environment_files().empty());
}

TEST(StoreRoutes, CollectionScenarioWritesTheFilesItChanged) {
  DataDir d;
  Store store(d.paths, StoredModel{});
  // create_collection answers with the new collection's id in value.
  const Uuid a = store.create_collection("A").value;
  const Uuid b = store.create_collection("B").value;
  ApiRequest r = testing::named_request("List", {"Users"});
  // Given a collection id and no name, the request goes into that collection; value says where it
  // went and whether it was stored.
  auto saved = store.save_request(a, std::nullopt, r);
  EXPECT_EQ(saved.value.collection_id, a);
  EXPECT_TRUE(saved.value.stored);
  r.url = "changed";
  saved = store.save_request(a, std::nullopt, r);  // same id: replaced in place
  ASSERT_EQ(saved.collections.records()[0].requests.size(), 1u);
  EXPECT_EQ(saved.collections.records()[0].requests[0].url, "changed");
  // No id and a blank name: a new collection is made under the default name "My Collection".
  auto mine = store.save_request(std::nullopt, std::string("  "), testing::named_request("x"));
  EXPECT_EQ(mine.collections.records().back().name, "My Collection");
  // A collection that is not there takes nothing, and says so.
  const Uuid gone = Uuid::new_v4();
  auto nowhere = store.save_request(gone, std::nullopt, testing::named_request("lost"));
  EXPECT_EQ(nowhere.value.collection_id, gone);
  EXPECT_FALSE(nowhere.value.stored);
  // Still three collections: A, B and My Collection.
  EXPECT_EQ(nowhere.collections.size(), 3u);

  auto dup = store.duplicate_request(a, r.id);
  ASSERT_TRUE(dup.value);
  // The copy takes the original's name with " Copy" appended.
  EXPECT_EQ(dup.value->name, "List Copy");
  (void)store.create_folder(a, {"Users", "Admin"});
  auto folder_copy = store.duplicate_folder(a, {"Users"});
  EXPECT_EQ(folder_copy.value, (FolderPath{"Users Copy"}));
  // An empty folder path copies nothing and answers with no value.
  EXPECT_EQ(store.duplicate_folder(a, {}).value, std::nullopt);

  // Moves "Users Copy" from A to B's root; the folder copy holds the copies of the two requests
  // that were under Users, so B's file then has two requests.
  auto moved = store.move_item(
      MoveCollectionItemRpc{"folder", a, std::nullopt, {"Users Copy"}, b, {}, std::nullopt});
  EXPECT_FALSE(moved.error);
  EXPECT_FALSE(moved.save_error);
  auto b_file = detail::read_collection(
      slurp(d.paths.collections_dir / (*store.snapshot().collections[1].file_stem + ".json")));
  EXPECT_EQ(b_file->requests.size(), 2u);
  auto refused = store.move_item(
      MoveCollectionItemRpc{"folder", a, std::nullopt, {"Users"}, a, {"Users"}, std::nullopt});
  EXPECT_EQ(refused.error, "Không thể kéo folder vào bên trong chính nó.");
  // A refused move answers with the error text and an empty collection list.
  EXPECT_TRUE(refused.collections.empty());

  (void)store.rename_folder(a, {"Users"}, {"People"});
  (void)store.delete_folder(a, {"People", "Admin"});
  auto col_dup = store.duplicate_collection(a);
  ASSERT_TRUE(col_dup.value);
  const auto listed = col_dup.collections.records();
  EXPECT_EQ(listed.back().name, "A Copy");
  // The duplicated collection's requests get fresh ids; an unknown collection id gives no value.
  EXPECT_NE(listed.back().requests[0].id, listed[0].requests[0].id);
  EXPECT_FALSE(store.duplicate_collection(Uuid::new_v4()).value);
  // Four files: A, B, My Collection and A Copy.
  EXPECT_EQ(d.collection_files().size(), 4u);

  auto deleted = store.delete_collection(a);
  EXPECT_EQ(deleted.collections.size(), 3u);
  EXPECT_EQ(d.collection_files().size(), 3u);

  // Everything on disk loads back to what memory holds.
  auto reloaded = d.load()->snapshot();
  EXPECT_EQ(reloaded.collections.size(), 3u);
  // A result of exactly {"skip"} is ignored; any other non-empty result fails and names its first
  // entry.
  auto bad = testing::files_differing_from_python(d.paths.data_dir);
  if (bad != std::vector<std::string>{"skip"}) {
    EXPECT_TRUE(bad.empty()) << bad.front();
  }
}

// An imported collection is kept as its file holds it: the next start shows the same rows.
TEST(StoreRoutes, AnAddedCollectionIsKeptAsItsFileHoldsIt) {
  DataDir d;
  Store store(d.paths, StoredModel{});
  Collection c = Collection::make("Imported");
  ApiRequest r = testing::named_request("r");
  // Rows whose key is empty or only white space are dropped, even where the value is not empty.
  r.headers = {KeyValue::make(" ", ""), KeyValue::make("A", "1"), KeyValue::make("", " ")};
  r.params = {KeyValue::make("\t", "\xC2\xA0"), KeyValue::make("q", "")};
  c.requests = {r};
  CollectionList list;
  // add_collection returns a SaveError, false on success, and fills list with the answer's
  // collections.
  EXPECT_FALSE(store.add_collection(c, &list));
  const ApiRequest kept = list.records().at(0).requests.at(0);
  EXPECT_EQ(kept.headers, (std::vector<KeyValue>{KeyValue::make("A", "1"), KeyValue{}}));
  EXPECT_EQ(kept.params, (std::vector<KeyValue>{KeyValue::make("q", ""), KeyValue{}}));
  // A fresh load of the folder yields the same request, so what memory keeps equals what the file
  // holds.
  EXPECT_EQ(d.load()->snapshot().collections.at(0).requests.at(0), kept);
}

// The list handed out with every collection answer is what the model holds, and saving a
// request writes again only its own collection: the others are handed out as they were.
TEST(StoreRoutes, ASaveTouchesOnlyItsCollection) {
  DataDir d;
  Store store(d.paths, StoredModel{});
  std::vector<Uuid> ids;
  for (const char* name : {"A", "B", "C"}) ids.push_back(store.create_collection(name).value);
  ApiRequest r = testing::named_request("R", {"F"});
  const CollectionList before = store.save_request(ids[1], std::nullopt, r).collections;
  r.url = "changed";
  const CollectionList after = store.save_request(ids[1], std::nullopt, r).collections;
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(&before.text(0), &after.text(0));  // the same text, not a copy
  EXPECT_EQ(&before.text(2), &after.text(2));
  // Only B's text changed.
  EXPECT_NE(before.text(1), after.text(1));

  // After every kind of change the texts match the model written afresh.
  auto expect_matches_model = [&](const char* step) {
    const CollectionList listed = store.collections();
    const StoredModel m = store.snapshot();
    ASSERT_EQ(listed.size(), m.collections.size()) << step;
    for (std::size_t i = 0; i < listed.size(); ++i) {
      std::string fresh;
      json::CompactWriter w(fresh);
      write_collection_compact(w, m.collections[i]);
      EXPECT_EQ(listed.text(i), fresh) << step << ", collection " << i;
    }
  };
  expect_matches_model("save");
  (void)store.rename_collection(ids[0], "A2");
  expect_matches_model("rename");
  (void)store.duplicate_request(ids[1], r.id);
  expect_matches_model("duplicate request");
  (void)store.delete_collection(ids[0]);
  expect_matches_model("delete collection");
  (void)store.duplicate_collection(ids[1]);
  expect_matches_model("duplicate collection");
  (void)store.move_item(
      MoveCollectionItemRpc{"folder", ids[1], std::nullopt, {"F"}, ids[2], {}, std::nullopt});
  expect_matches_model("move");
  (void)store.rename_folder(ids[2], {"F"}, {"G"});
  (void)store.create_folder(ids[2], {"H"});
  (void)store.duplicate_folder(ids[2], {"G"});
  (void)store.delete_folder(ids[2], {"H"});
  (void)store.rename_request(ids[2], r.id, "S");
  (void)store.delete_request(ids[2], r.id);
  expect_matches_model("folders and requests");
  // A change made straight through with_model must also refresh the texts.
  store.with_model([](StoredModel& m) { m.collections[0].description = "set by a step"; });
  expect_matches_model("step");
}

// Sets the bound on data files for one scope: a file past it is neither written nor read.
class DataFileBound {
 public:
  // The current bound is saved here and restored by the destructor, so a bound set for one step
  // does not outlive its scope.
  explicit DataFileBound(std::size_t bytes) : saved_(max_data_file_bytes()) {
    set_max_data_file_bytes(bytes);
  }
  ~DataFileBound() { set_max_data_file_bytes(saved_); }
  DataFileBound(const DataFileBound&) = delete;
  DataFileBound& operator=(const DataFileBound&) = delete;

 private:
  std::size_t saved_;
};

// Sorts a copy by id, so lists are compared whatever their order.
template <class T>
std::vector<T> by_id(std::vector<T> list) {
  std::sort(list.begin(), list.end(), [](const T& a, const T& b) { return a.id < b.id; });
  return list;
}

// The records as answers carry them (no file stems).
std::vector<Collection> without_stems(std::vector<Collection> list) {
  // Clears the stems so disk records can be compared with records as answers carry them.
  for (Collection& c : list) c.file_stem.reset();
  return list;
}

// Every list of the model without a spare slot, so that whatever a change adds moves the list.
void fill_to_capacity(StoredModel& m) {
  for (Collection& c : m.collections) {
    // shrink_to_fit is only a request; it makes a later push likely to reallocate, which the
    // taking back must survive.
    c.requests.shrink_to_fit();
    c.folders.shrink_to_fit();
  }
  m.collections.shrink_to_fit();
  for (Environment& e : m.environments) e.variables.shrink_to_fit();
  m.environments.shrink_to_fit();
  m.history.shrink_to_fit();
}

// A change whose file cannot be written (here: it would pass the bound a start reads) is
// answered with save_error and taken back: memory and the answer stay what the disk holds,
// which is what the next start loads, ids and order included, also when the change moved a
// full list. Between two collections, a source that cannot be written after its target was
// takes the target back too.
TEST(StoreRoutes, AChangeWhoseFileCannotBeWrittenIsTakenBack) {
  DataDir d;
  Store store(d.paths, StoredModel{});
  const Uuid a = store.create_collection("A").value;
  const Uuid b = store.create_collection("B").value;
  ApiRequest big = testing::named_request("big");
  big.url = std::string(8000, 'u');  // A's file is larger than 8000 bytes, B's far smaller
  ApiRequest x = testing::named_request("x", {"F"});
  (void)store.save_request(a, std::nullopt, big);
  (void)store.save_request(a, std::nullopt, x);
  Environment e = Environment::make("E");
  e.variables = {var("k", "v")};
  (void)store.save_environment(e);
  (void)store.select_environment(e.id);
  (void)store.push_history_entry(x, nullptr);
  SavedWorkspaceTab tab;
  tab.request = sanitize_request(x);  // in the form a start loads it
  ensure_blank_rows(tab.request);
  // save_workspace_tabs returns only a SaveError; false means the tabs were written.
  ASSERT_FALSE(store.save_workspace_tabs({tab}, 0));
  // The id of the entry pushed above, used by the delete step.
  const Uuid history_id = store.snapshot().history.at(0).id;

  ApiRequest edited = x;
  edited.url = "edited";
  auto move_x = [&](const Uuid& to, FolderPath folder) {
    return MoveCollectionItemRpc{"request", a, x.id, {}, to, std::move(folder), std::nullopt};
  };
  auto move_f = MoveCollectionItemRpc{"folder", a, std::nullopt, {"F"}, b, {}, std::nullopt};
  constexpr std::size_t kAll = 1;       // no file can be written
  constexpr std::size_t kSmall = 4000;  // B's file can, A's cannot
  // Each step has a label, the byte bound to apply while it runs, and a call returning that step's
  // SaveError.
  struct Step {
    const char* what;
    std::size_t bound;
    std::function<SaveError()> run;
  };
  const Step steps[] = {
      {"create collection", kAll, [&] { return store.create_collection("N").save_error; }},
      {"rename collection", kAll, [&] { return store.rename_collection(a, "Z").save_error; }},
      {"duplicate collection", kAll, [&] { return store.duplicate_collection(a).save_error; }},
      {"save request in place", kAll,
       [&] { return store.save_request(a, std::nullopt, edited).save_error; }},
      {"save a new request", kAll,
       [&] { return store.save_request(a, std::nullopt, testing::named_request("n")).save_error; }},
      {"save into a new collection", kAll,
       [&] { return store.save_request(std::nullopt, "New", edited).save_error; }},
      {"save into a new collection, the source not written", kSmall,
       [&] { return store.save_request(std::nullopt, "New", edited).save_error; }},
      {"rename request", kAll, [&] { return store.rename_request(a, x.id, "y").save_error; }},
      {"delete request", kAll, [&] { return store.delete_request(a, x.id).save_error; }},
      {"duplicate the last request", kAll,
       [&] { return store.duplicate_request(a, x.id).save_error; }},
      {"duplicate the first request", kAll,
       [&] { return store.duplicate_request(a, big.id).save_error; }},
      {"create folder", kAll, [&] { return store.create_folder(a, {"G"}).save_error; }},
      {"rename folder", kAll, [&] { return store.rename_folder(a, {"F"}, {"H"}).save_error; }},
      {"delete folder", kAll, [&] { return store.delete_folder(a, {"F"}).save_error; }},
      {"duplicate folder", kAll, [&] { return store.duplicate_folder(a, {"F"}).save_error; }},
      {"move within a collection", kAll,
       [&] { return store.move_item(move_x(a, {"G"})).save_error; }},
      {"move, the target not written", kAll,
       [&] { return store.move_item(move_x(b, {})).save_error; }},
      {"move, the source not written", kSmall,
       [&] { return store.move_item(move_x(b, {})).save_error; }},
      {"folder move, the source not written", kSmall,
       [&] { return store.move_item(move_f).save_error; }},
      {"save environment", kAll,
       [&] {
         Environment changed = e;
         changed.name = "Renamed";
         changed.variables.push_back(var("k2", "v2"));
         return store.save_environment(changed).save_error;
       }},
      {"save a new environment", kAll,
       [&] { return store.save_environment(Environment::make("Fresh")).save_error; }},
      {"upsert variables", kAll,
       [&] {
         return store.upsert_env_vars({{"k", "new", false}, {"k3", "3", true}}).save_error;
       }},
      {"select environment", kAll,
       [&] { return store.select_environment(std::nullopt).save_error; }},
      {"push history", kAll, [&] { return store.push_history_entry(x, nullptr).save_error; }},
      {"delete history entry", kAll,
       [&] { return store.delete_history_entry(history_id).save_error; }},
      {"clear history", kAll, [&] { return store.clear_history().save_error; }},
      {"save workspace tabs", kAll, [&] { return store.save_workspace_tabs({}, 3); }},
      // Last: the file goes, the workspace naming another active environment is not written.
      {"delete the active environment", kAll,
       [&] { return store.delete_environment(e.id).save_error; }},
  };
  // For each step: drop spare capacity, run under the bound, expect an error, then load the folder
  // afresh and compare it with memory and with the handed-out list.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Done before every step, as earlier steps may have left the lists with room to spare.
    store.with_model(fill_to_capacity);
    SaveError err;
    {
      // The bound lives only for the call, so the load below reads under the previous bound.
      DataFileBound bound(step.bound);
      err = step.run();
    }
    EXPECT_TRUE(err);
    const StoredModel memory = store.snapshot();
    ::testing::internal::CaptureStderr();
    // Whatever the load writes to stderr is captured and dropped.
    const StoredModel disk = load_app_state(d.paths);
    (void)::testing::internal::GetCapturedStderr();
    // Collections and environments are sorted by id on both sides; history and workspace are
    // compared as they stand.
    EXPECT_EQ(by_id(memory.collections), by_id(disk.collections));
    // The handed-out list has no file stems, so they are stripped from the disk side.
    EXPECT_EQ(by_id(store.collections().records()), without_stems(by_id(disk.collections)));
    EXPECT_EQ(by_id(memory.environments), by_id(disk.environments));
    EXPECT_EQ(memory.history, disk.history);
    EXPECT_EQ(memory.workspace, disk.workspace);
  }
  // The last step removed E's file, yet the workspace write failed, so the active id still names
  // E.
  EXPECT_TRUE(store.snapshot().environments.empty());
  EXPECT_EQ(store.snapshot().workspace.active_env_id, e.id);  // as workspace.json holds it
}

}  // namespace
}  // namespace tarmel::storage
