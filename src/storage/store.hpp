#pragma once
// The lock-guarded stored model. Every public operation takes the one mutex for a
// short read-change-save step, writes the files it changed while holding it, and
// hands back copies. A change whose file could not be written is taken back (the answer
// carries save_error), so that the model is always what the disk holds and what the next
// start loads. Nothing here waits on the network.

#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "model/response.hpp"
#include "storage/collection_texts.hpp"
#include "storage/history_texts.hpp"
#include "storage/paths.hpp"
#include "storage/record_files.hpp"
#include "storage/stored_model.hpp"
#include "storage/tree_ops.hpp"

namespace tarmel::storage {

// What writing captured values into the active environment gives back.
struct EnvUpsertResult {
  std::vector<Environment> environments;
  std::optional<Uuid> active_env_id;
  std::vector<ExtractedVar> extracted;
  SaveError save_error;  // the first failed write, if any
};

struct HistoryResult {
  std::vector<HistoryEntry> history;
  SaveError save_error;
};

// The same with the history as compact JSON text (an array), ready for an answer.
struct HistoryJsonResult {
  std::string history_json;
  SaveError save_error;
};

struct EnvironmentsResult {
  std::vector<Environment> environments;
  std::optional<Uuid> active_env_id;
  SaveError save_error;
};

struct WorkspaceResult {
  std::optional<Uuid> active_env_id;
  SaveError save_error;
};

// Answer of the collection operations: the whole list after the change, the
// operation's own value (an id, a path, a request) and the first failed write.
template <class T>
struct CollectionsResult {
  CollectionList collections;
  T value{};
  SaveError save_error;
};

struct NamedEnvironment {
  std::string name;  // "No Environment" when none
  std::optional<Environment> environment;
};

struct MoveResult {
  std::optional<std::string> error;  // a refused move: nothing changed
  CollectionList collections;        // empty on a refusal
  SaveError save_error;
};

// Where a saved request went: the target collection's id, and whether a collection with
// that id existed to take it.
struct SavedRequestTarget {
  Uuid collection_id;
  bool stored = false;
};

// Name of a collection made by saving a request without a collection.
inline constexpr std::string_view kDefaultCollectionName = "My Collection";

class Store {
 public:
  Store(StoragePaths paths, StoredModel model);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const StoragePaths& paths() const { return paths_; }

  // Runs `step(model)` under the lock. The step must not wait on anything, and
  // must not let references into the model escape.
  template <class F>
  decltype(auto) with_model(F&& step) {
    std::lock_guard lock(mu_);
    history_texts_.invalidate();     // the step may change the history
    collection_texts_.invalidate();  // ... and the collections
    return std::forward<F>(step)(model_);
  }
  // The same for a step that only reads.
  template <class F>
  decltype(auto) read_model(F&& step) {
    std::lock_guard lock(mu_);
    return std::forward<F>(step)(std::as_const(model_));
  }
  // The same, with the collection list as answers carry it (its texts are kept, so writing
  // them again costs a copy of the bytes, not a conversion of every record).
  template <class F>
  decltype(auto) read_model_with_collections(F&& step) {
    std::lock_guard lock(mu_);
    return std::forward<F>(step)(std::as_const(model_), collections_locked());
  }

  // The model and its writers, handed to a step that runs under the lock. A collection the
  // step changes must be saved through save_collection (its answer text is written again
  // then); collections added or removed need nothing more.
  class Txn {
   public:
    StoredModel& model;
    const StoragePaths& paths;
    SaveError save_collection(Collection& c) {
      store_.collection_texts_.changed(c.id);
      return store_.save_collection_locked(c);
    }
    SaveError save_environment(Environment& e) { return store_.save_environment_locked(e); }
    // The step may have changed entries in place since an earlier save: written afresh.
    SaveError save_history() {
      store_.history_texts_.invalidate();
      return store_.save_history_locked();
    }
    SaveError save_workspace() { return store_.save_workspace_locked(); }
    // Makes `id` the active environment and saves the workspace; a failed save keeps the
    // environment that was active.
    SaveError set_active_environment(const std::optional<Uuid>& id) {
      const std::optional<Uuid> before = std::exchange(model.workspace.active_env_id, id);
      return store_.save_active_environment_locked(before);
    }
    // The collection list as answers carry it (shared texts, not copies of the records).
    CollectionList collections() { return store_.collections_locked(); }
    SaveError delete_collection_file(const Collection& c);
    SaveError delete_environment_file(const Environment& e);

   private:
    friend class Store;
    explicit Txn(Store& s) : model(s.model_), paths(s.paths_), store_(s) {}
    Store& store_;
  };
  // Runs `step(txn)` under the lock: for route steps that the operations below do
  // not cover (imports and the like). Same rules as with_model.
  template <class F>
  decltype(auto) transact(F&& step) {
    std::lock_guard lock(mu_);
    history_texts_.invalidate();  // the step may change the history
    // ... also after a save of its own: nothing kept is trusted once it is done. (The
    // collections' texts follow the step's saves, see Txn.)
    struct Forget {
      HistoryTexts& texts;
      ~Forget() { texts.invalidate(); }
    } forget{history_texts_};
    Txn txn(*this);
    return std::forward<F>(step)(txn);
  }
  // A copy of the whole model (for the bootstrap answer).
  StoredModel snapshot();
  // The collection list as answers carry it.
  CollectionList collections();
  // Takes the lock for good: for window close and update relaunch, so that no
  // write is cut short by the process ending.
  std::unique_lock<std::mutex> hold() { return std::unique_lock(mu_); }

  // ---- accessors ----
  // Adds a history entry (newest first, at most 100 once one is added) and
  // saves history.json. `response` is null when the send got no response.
  HistoryResult push_history_entry(const ApiRequest& request, const ResponseRecord* response);
  // The same, giving the history as compact JSON text.
  HistoryJsonResult push_history_entry_json(const ApiRequest& request,
                                            const ResponseRecord* response);
  std::optional<Environment> active_environment();
  NamedEnvironment environment_by_id(const std::optional<Uuid>& id);
  EnvUpsertResult upsert_env_vars(const std::vector<ExtractorMatch>& matches);

  // ---- environments, history, workspace ----
  EnvironmentsResult save_environment(Environment env);  // insert or replace by id
  EnvironmentsResult delete_environment(const Uuid& id);
  WorkspaceResult select_environment(const std::optional<Uuid>& id);
  HistoryResult delete_history_entry(const Uuid& id);
  HistoryResult clear_history();
  SaveError save_workspace_tabs(std::vector<SavedWorkspaceTab> tabs, std::uint64_t active_tab_idx);
  // Adds records made elsewhere (imports): each is saved first and added only
  // when its save worked; the save's text otherwise.
  SaveError add_collection(Collection c, CollectionList* out = nullptr);
  SaveError add_environment(Environment e, std::vector<Environment>* out = nullptr);

  // ---- collections ----
  // `name` is used as given (callers trim and refuse blank names).
  CollectionsResult<Uuid> create_collection(std::string_view name);
  CollectionsResult<bool> rename_collection(const Uuid& id, std::string_view name);
  CollectionsResult<bool> delete_collection(const Uuid& id);
  // The copy's id, or none when no collection has `id`.
  CollectionsResult<std::optional<Uuid>> duplicate_collection(const Uuid& id);
  // Stores a request into a collection (or a new one when `collection_id` is none,
  // named `new_collection_name` trimmed, or "My Collection"); gives the target id, and
  // whether it exists. A request id has one home: when another collection holds the id (another
  // tab moved the request there), the save lands there, in place and in its folder, and that
  // collection is the target; into a new collection, the request moves there with the saved
  // content (the new collection is written first). A new collection whose file could not be
  // written is not added (`stored` false, with the save error).
  CollectionsResult<SavedRequestTarget> save_request(
      const std::optional<Uuid>& collection_id,
      const std::optional<std::string>& new_collection_name, const ApiRequest& request);
  CollectionsResult<bool> rename_request(const Uuid& collection_id, const Uuid& request_id,
                                         std::string_view name);
  CollectionsResult<bool> delete_request(const Uuid& collection_id, const Uuid& request_id);
  // The copy, or none when the request was not found.
  CollectionsResult<std::optional<ApiRequest>> duplicate_request(const Uuid& collection_id,
                                                                 const Uuid& request_id);
  // Declares `path` (already built by the caller) in the collection.
  CollectionsResult<bool> create_folder(const Uuid& collection_id, const FolderPath& path);
  // Moves `folder_path` to `new_path` (same parent, new last segment).
  CollectionsResult<bool> rename_folder(const Uuid& collection_id, const FolderPath& folder_path,
                                        const FolderPath& new_path);
  CollectionsResult<bool> delete_folder(const Uuid& collection_id, const FolderPath& folder_path);
  // The copy's path, or none when nothing was duplicated.
  CollectionsResult<std::optional<FolderPath>> duplicate_folder(const Uuid& collection_id,
                                                                const FolderPath& folder_path);
  MoveResult move_item(const MoveCollectionItemRpc& move);

 private:
  // Helpers that expect the lock to be held.
  // Saves a record of the lists and remembers the files the save leaves holding what the
  // model does not (model_.stray_files): an old name not removed, a file not written while it
  // still holds requests the model now keeps elsewhere.
  // `written` (if given) is set when the collection's file now holds it, also when the save
  // still failed (an old name that stays). When it does not, `undo` (if given) runs first:
  // it takes back the change, so that the model stays what the disk holds (one that cannot
  // remembers the file with remember_file_locked).
  SaveError save_collection_locked(Collection& c, bool* written = nullptr,
                                   const std::function<void()>& undo = {});
  SaveError save_environment_locked(Environment& e, bool* written = nullptr);
  // Before a change to the collections `ids` (and so to the requests they hold, and to the
  // requests `also`): every collection file that still holds one of those requests where the
  // model does not is written again, and a second file of a changed collection is put away
  // (see StrayFile). Gives the first failure that matters (any file write; a second file that
  // stays only when `deleting`, since a newer file is loaded in its place): the change must
  // not go ahead then, so that the model stays what the next start loads.
  SaveError settle_collections_locked(std::initializer_list<Uuid> ids,
                                      std::span<const Uuid> also = {}, bool deleting = false);
  // The same for an environment's second files.
  SaveError settle_environment_locked(const Uuid& id, bool deleting);
  // Puts away the second files of the records `ids`; the first failure when `deleting`.
  SaveError put_away_second_files_locked(bool environments, std::initializer_list<Uuid> ids,
                                         bool deleting);
  // Puts away the second file of a stray entry; its error text when that fails.
  SaveError put_away_locked(const StrayFile& stray);
  // Remembers that the file of `c` holds the requests `in_file`, when it holds some that `c`
  // does not keep (they moved on, or were deleted): they would come back at the next start.
  void remember_file_locked(const Collection& c, std::vector<Uuid> in_file);
  // Forgets a stray entry (and its report in skipped_files) once its file is fixed.
  void forget_stray_locked(std::size_t index);
  // Settles for a change of collections `ids`; on a failure fills `out` with the unchanged
  // list and the error and gives false.
  template <class Out>
  bool settled_locked(Out& out, std::initializer_list<Uuid> ids, std::span<const Uuid> also = {},
                      bool deleting = false) {
    out.save_error = settle_collections_locked(ids, also, deleting);
    if (!out.save_error) return true;
    out.collections = collections_locked();
    return false;
  }
  SaveError save_history_locked();
  SaveError save_workspace_locked();
  Collection* find_collection_locked(const Uuid& id);
  // Puts `before` (a collection as it was before a change) back whole in place of the collection
  // with its id, which keeps the file its save left it in.
  void put_back_locked(Collection before);
  // `c` (a collection of the list) changed: its answer text is written again.
  void collection_changed_locked(const Collection& c);
  CollectionList collections_locked() { return collection_texts_.list(model_.collections); }
  // Gives the entries the limit pushed out (for undo_history_entry_locked).
  std::vector<HistoryEntry> add_history_entry_locked(HistoryEntry entry);
  // Takes back the entry added last, putting back those it pushed out.
  void undo_history_entry_locked(std::vector<HistoryEntry> dropped);
  // Saves the workspace after a change of its active environment from `before`; a failed save
  // puts `before` back.
  SaveError save_active_environment_locked(const std::optional<Uuid>& before);

  StoragePaths paths_;
  std::mutex mu_;
  StoredModel model_;
  HistoryTexts history_texts_;        // the history's texts, entry by entry
  CollectionTexts collection_texts_;  // the collections' answer texts, one by one
};

// The ids of a collection's requests, in order.
inline std::vector<Uuid> request_ids_of(const Collection& c) {
  std::vector<Uuid> out;
  out.reserve(c.requests.size());
  for (const ApiRequest& r : c.requests) out.push_back(r.id);
  return out;
}

// Keeps the first error of a sequence of writes.
inline void keep_first(SaveError& first, SaveError next) {
  if (!first && next) first = std::move(next);
}

}  // namespace tarmel::storage
