// Answers that carry the store's kept collection texts (shared, not copied) are byte for byte
// the answers written afresh from the records, after every kind of change to the collections:
// the collection routes' answers and the bootstrap.
#include <gtest/gtest.h>

#include <filesystem>

#include "json/utf8.hpp"
#include "model/bootstrap.hpp"
#include "model/bootstrap_json.hpp"
#include "model/rows.hpp"
#include "rpc/json_answer.hpp"
#include "rpc/routes.hpp"

namespace tarmel::rpc {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh data directory under the temp path, named after the process id, and a
// state with the bootstrap route registered.
class CollectionAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tarmel-collection-answers-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    auto paths = storage::StoragePaths::under(dir_ / "data");
    // create_data_dirs gives a falsy value on success, so a truthy one stops the test before the
    // state is built.
    ASSERT_FALSE(storage::create_data_dirs(paths));
    state_ = std::make_shared<AppState>(paths, "token", "page", storage::StoredModel{});
    // Registered so that expect_fresh can ask the route table for the bootstrap answer.
    add_bootstrap_route(routes_, state_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  storage::Store& store() { return state_->store; }

  // The answers that carry the list, as the routes build them, against the same answers
  // written from a copy of the records (repaired as the server repairs any answer).
  void expect_fresh(const char* step) {
    // The snapshot copies the records, so the fresh answers are written from data independent of
    // the store's kept texts.
    const storage::StoredModel m = store().snapshot();
    // With no collections, a default Uuid lets the "empty" step build both answers.
    const Uuid id = m.collections.empty() ? Uuid{} : m.collections.front().id;
    const Answer kept = JsonAnswer()
                            .boolean("ok", true)
                            .collections(store().collections())
                            .uuid("collection_id", id)
                            .finish();
    const Answer fresh = JsonAnswer()
                             .boolean("ok", true)
                             .collections(m.collections)
                             .uuid("collection_id", id)
                             .finish();
    // The fresh answer must come in one piece, so its body is its whole text.
    ASSERT_TRUE(fresh.more.empty());
    // The fresh body goes through lossy UTF-8 repair first, as every answer leaving the server
    // does; the bad-byte step depends on this.
    EXPECT_EQ(kept.text(), json::to_utf8_lossy(fresh.body)) << step;

    BootstrapPayload payload;
    payload.collections = m.collections;
    payload.environments = m.environments;
    payload.history = m.history;
    payload.active_env_id = m.workspace.active_env_id;
    payload.open_tabs = m.workspace.open_tabs;
    payload.active_tab_idx = m.workspace.active_tab_idx;
    payload.storage_dir = state_->paths().data_dir.string();
    std::string expected;
    (void)write_bootstrap_json(expected, payload);
    // The bootstrap route ignores its body, so an empty one is passed.
    const Answer boot = routes_.find("GET", "/rpc/bootstrap")->sync("");
    EXPECT_EQ(boot.text(), json::to_utf8_lossy(expected)) << step;
  }

  fs::path dir_;
  std::shared_ptr<AppState> state_;
  RouteTable routes_;
};

// Calls expect_fresh after each kind of change: create, save, rename, duplicate, folder edits,
// cross-collection moves, deletes, direct model steps and transactions.
TEST_F(CollectionAnswers, KeptTextsAnswerAsTheRecordsAfterEveryKindOfChange) {
  expect_fresh("empty");
  std::vector<Uuid> ids;
  for (const char* name : {"A", "B \"quoted\"", "C é €"})
    ids.push_back(store().create_collection(name).value);
  expect_fresh("created");
  ApiRequest r = new_request();
  r.name = "R\n\ttabbed";
  r.folder_path = {"F", "G"};
  r.body.raw = "{\"a\": [1, 2]}\n";
  (void)store().save_request(ids[1], std::nullopt, r);
  expect_fresh("saved");
  r.url = "https://example.test/?q=1";
  (void)store().save_request(ids[1], std::nullopt, r);
  expect_fresh("saved again");
  (void)store().save_request(std::nullopt, std::string("New one"), r);
  expect_fresh("saved into a new collection");
  (void)store().rename_collection(ids[0], "A2");
  (void)store().duplicate_request(ids[1], r.id);
  expect_fresh("renamed, duplicated a request");
  (void)store().create_folder(ids[2], {"H"});
  (void)store().rename_folder(ids[1], {"F"}, {"F2"});
  (void)store().duplicate_folder(ids[1], {"F2"});
  expect_fresh("folders");
  (void)store().move_item(storage::MoveCollectionItemRpc{
      "folder", ids[1], std::nullopt, {"F2"}, ids[2], {}, std::nullopt});
  expect_fresh("moved between collections");
  (void)store().rename_request(ids[2], r.id, "S");
  (void)store().delete_request(ids[2], r.id);
  (void)store().delete_folder(ids[2], {"H"});
  expect_fresh("renamed and deleted");
  (void)store().duplicate_collection(ids[2]);
  (void)store().delete_collection(ids[0]);
  expect_fresh("duplicated and deleted collections");
  // A step given the model itself, with a name that is not well-formed UTF-8.
  store().with_model([](storage::StoredModel& m) { m.collections.back().name = "bad \xFF name"; });
  expect_fresh("changed by a step");
  (void)store().transact([](storage::Store::Txn& txn) {
    txn.model.collections.front().description = "set in a transaction";
    return txn.save_collection(txn.model.collections.front());
  });
  expect_fresh("changed in a transaction");
  (void)store().transact([](storage::Store::Txn& txn) {
    Collection c = Collection::make("Imported");
    c.requests.push_back(new_request());
    storage::SaveError error = txn.save_collection(c);
    // The new collection is saved first and only then added to the model; the save error is
    // returned as the transaction's result.
    txn.model.collections.push_back(std::move(c));
    return error;
  });
  expect_fresh("added in a transaction");
}

}  // namespace
}  // namespace tarmel::rpc
