// Store operations on collections, their requests and folders.
#include <algorithm>
#include <tuple>

#include "base/unicode.hpp"
#include "model/rows.hpp"
#include "storage/store.hpp"

namespace tarmel::storage {

CollectionsResult<Uuid> Store::create_collection(std::string_view name) {
  CollectionsResult<Uuid> out;
  Collection c = Collection::make(name);
  out.value = c.id;
  std::lock_guard lock(mu_);
  bool written = false;
  out.save_error = save_collection_locked(c, &written);
  if (written) model_.collections.push_back(std::move(c));
  out.collections = collections_locked();
  return out;
}

CollectionsResult<bool> Store::rename_collection(const Uuid& id, std::string_view name) {
  CollectionsResult<bool> out;
  std::lock_guard lock(mu_);
  if (!settled_locked(out, {id})) return out;
  if (Collection* c = find_collection_locked(id)) {
    Collection before = c->clone();
    c->name = std::string(name);
    collection_changed_locked(*c);
    out.save_error =
        save_collection_locked(*c, &out.value, [&] { put_back_locked(std::move(before)); });
  }
  out.collections = collections_locked();
  return out;
}

CollectionsResult<bool> Store::delete_collection(const Uuid& id) {
  CollectionsResult<bool> out;
  std::lock_guard lock(mu_);
  if (!settled_locked(out, {id}, {}, true)) return out;
  auto& list = model_.collections;
  auto it = std::find_if(list.begin(), list.end(), [&](const Collection& c) { return c.id == id; });
  if (it != list.end()) {
    out.save_error = delete_collection_file(paths_.collections_dir, *it);
    // A file that stays would bring the collection back: it is kept in the list too.
    if (out.save_error && it->file_stem &&
        read_whole_file(paths_.collections_dir / (*it->file_stem + ".json")).status !=
            ReadStatus::missing) {
      out.collections = collections_locked();
      return out;
    }
    std::erase_if(model_.stray_files, [&](const StrayFile& s) {
      return !s.environment && !s.stem && s.record_id == id;  // its file is gone
    });
    collection_texts_.erased(static_cast<std::size_t>(it - list.begin()));
    list.erase(it);
    out.value = true;
  }
  out.collections = collections_locked();
  return out;
}

CollectionsResult<std::optional<Uuid>> Store::duplicate_collection(const Uuid& id) {
  CollectionsResult<std::optional<Uuid>> out;
  std::lock_guard lock(mu_);
  if (Collection* c = find_collection_locked(id)) {
    Collection copy = c->clone();
    copy.id = Uuid::new_v4();
    copy.name += " Copy";
    copy.file_stem.reset();  // never touch the original's file
    for (auto& r : copy.requests) {
      r.id = Uuid::new_v4();
      ensure_blank_rows(r);
    }
    bool written = false;
    out.save_error = save_collection_locked(copy, &written);
    if (written) {
      out.value = copy.id;
      model_.collections.push_back(std::move(copy));
    }
  }
  out.collections = collections_locked();
  return out;
}

namespace {

// The collection holding a request with id `id`, and the request's place in it.
std::pair<Collection*, std::vector<ApiRequest>::iterator> find_request(
    std::vector<Collection>& list, const Uuid& id) {
  for (Collection& c : list) {
    auto r = std::find_if(c.requests.begin(), c.requests.end(),
                          [&](const ApiRequest& q) { return q.id == id; });
    if (r != c.requests.end()) return {&c, r};
  }
  return {nullptr, {}};
}

}  // namespace

CollectionsResult<SavedRequestTarget> Store::save_request(
    const std::optional<Uuid>& collection_id, const std::optional<std::string>& new_collection_name,
    const ApiRequest& request) {
  CollectionsResult<SavedRequestTarget> out;
  ApiRequest stored = sanitize_request(request);
  ensure_blank_rows(stored);
  std::lock_guard lock(mu_);
  auto [home, at] = find_request(model_.collections, stored.id);
  if (collection_id) {
    // Saved where the request lives now, when a collection holds it: so a save from a tab
    // that still shows it in the collection it was moved out of makes no second copy.
    out.value.collection_id = home ? home->id : *collection_id;
    if (!settled_locked(out, {out.value.collection_id}, std::span(&stored.id, 1))) return out;
    std::tie(home, at) = find_request(model_.collections, stored.id);
    if (Collection* c = find_collection_locked(out.value.collection_id)) {
      Collection before = c->clone();
      if (home == c) {
        // Landed elsewhere than asked: it stays in the folder it was moved to as well.
        if (c->id != *collection_id) stored.folder_path = at->folder_path;
        *at = std::move(stored);
      } else {
        c->requests.push_back(std::move(stored));
      }
      collection_changed_locked(*c);
      out.save_error = save_collection_locked(*c, &out.value.stored,
                                              [&] { put_back_locked(std::move(before)); });
    }
    out.collections = collections_locked();
    return out;
  }
  std::string_view name = new_collection_name ? trim(*new_collection_name) : std::string_view{};
  Collection c = Collection::make(name.empty() ? kDefaultCollectionName : name);
  out.value.collection_id = c.id;
  out.value.stored = true;
  if (home) {
    // Into a new collection: the request moves there with the saved content. The new
    // collection is written first, so that no failure or crash leaves the request in no file.
    const Uuid from = home->id;
    if (!settled_locked(out, {from}, std::span(&stored.id, 1))) return out;
    c.requests.push_back(std::move(stored));
    bool written = false;
    out.save_error = save_collection_locked(c, &written);
    // Not written: no new collection (it would be in memory only), and the request stays
    // where it was, unchanged.
    out.value.stored = written;
    if (written) {
      model_.collections.push_back(std::move(c));
      Collection* src = find_collection_locked(from);
      Collection before = src->clone();
      std::erase_if(src->requests, [&](const ApiRequest& r) { return r.id == request.id; });
      collection_changed_locked(*src);
      // The source not written: the new collection's file goes again, so that the request is
      // where the disk holds it (when that file cannot go either, the move stands and the
      // source's file is remembered as holding it too).
      auto undo = [&] {
        const Uuid fresh = out.value.collection_id;
        auto made = std::find_if(model_.collections.begin(), model_.collections.end(),
                                 [&](const Collection& x) { return x.id == fresh; });
        if (delete_collection_file(paths_.collections_dir, *made)) {
          remember_file_locked(*src, request_ids_of(before));  // it holds the request still
          return;
        }
        collection_texts_.erased(static_cast<std::size_t>(made - model_.collections.begin()));
        model_.collections.erase(made);
        put_back_locked(std::move(before));
        out.value.stored = false;
      };
      keep_first(out.save_error, save_collection_locked(*src, nullptr, undo));
    }
    out.collections = collections_locked();
    return out;
  }
  // Written empty first, then with the request. What memory keeps is what the file holds: no
  // collection when neither write went through, no request when only the first did.
  bool written_empty = false, written_full = false;
  keep_first(out.save_error, save_collection_locked(c, &written_empty));
  c.requests.push_back(std::move(stored));
  keep_first(out.save_error, save_collection_locked(c, &written_full));
  if (!written_full) c.requests.clear();
  out.value.stored = written_empty || written_full;
  if (out.value.stored) model_.collections.push_back(std::move(c));
  out.collections = collections_locked();
  return out;
}

CollectionsResult<bool> Store::rename_request(const Uuid& collection_id, const Uuid& request_id,
                                              std::string_view name) {
  CollectionsResult<bool> out;
  std::lock_guard lock(mu_);
  if (!settled_locked(out, {collection_id})) return out;
  if (Collection* c = find_collection_locked(collection_id)) {
    auto r = std::find_if(c->requests.begin(), c->requests.end(),
                          [&](const ApiRequest& x) { return x.id == request_id; });
    if (r != c->requests.end()) {
      Collection before = c->clone();
      r->name = std::string(name);
      collection_changed_locked(*c);
      out.save_error =
          save_collection_locked(*c, &out.value, [&] { put_back_locked(std::move(before)); });
    }
  }
  out.collections = collections_locked();
  return out;
}

CollectionsResult<bool> Store::delete_request(const Uuid& collection_id, const Uuid& request_id) {
  CollectionsResult<bool> out;
  std::lock_guard lock(mu_);
  if (!settled_locked(out, {collection_id}, std::span(&request_id, 1))) return out;
  if (Collection* c = find_collection_locked(collection_id)) {
    Collection before = c->clone();
    out.value =
        std::erase_if(c->requests, [&](const ApiRequest& r) { return r.id == request_id; }) != 0;
    collection_changed_locked(*c);
    out.save_error = save_collection_locked(*c, nullptr, [&] {
      put_back_locked(std::move(before));
      out.value = false;
    });
  }
  out.collections = collections_locked();
  return out;
}

CollectionsResult<std::optional<ApiRequest>> Store::duplicate_request(const Uuid& collection_id,
                                                                      const Uuid& request_id) {
  CollectionsResult<std::optional<ApiRequest>> out;
  std::lock_guard lock(mu_);
  if (!settled_locked(out, {collection_id})) return out;
  if (Collection* c = find_collection_locked(collection_id)) {
    auto r = std::find_if(c->requests.begin(), c->requests.end(),
                          [&](const ApiRequest& x) { return x.id == request_id; });
    if (r != c->requests.end()) {
      Collection before = c->clone();
      ApiRequest copy = r->clone();
      copy.id = Uuid::new_v4();
      copy.name += " Copy";
      ensure_blank_rows(copy);
      out.value = copy;
      // The place is taken before the list changes (the insert may move every request).
      const auto after = r - c->requests.begin() + 1;
      c->requests.insert(c->requests.begin() + after, std::move(copy));
      collection_changed_locked(*c);
      out.save_error = save_collection_locked(*c, nullptr, [&] {
        put_back_locked(std::move(before));
        out.value.reset();
      });
    }
  }
  out.collections = collections_locked();
  return out;
}

CollectionsResult<bool> Store::create_folder(const Uuid& collection_id, const FolderPath& path) {
  CollectionsResult<bool> out;
  std::lock_guard lock(mu_);
  if (!settled_locked(out, {collection_id})) return out;
  if (Collection* c = find_collection_locked(collection_id)) {
    Collection before = c->clone();
    normalize_folder_path(*c, path);
    collection_changed_locked(*c);
    out.save_error =
        save_collection_locked(*c, &out.value, [&] { put_back_locked(std::move(before)); });
  }
  out.collections = collections_locked();
  return out;
}

CollectionsResult<bool> Store::rename_folder(const Uuid& collection_id,
                                             const FolderPath& folder_path,
                                             const FolderPath& new_path) {
  CollectionsResult<bool> out;
  std::lock_guard lock(mu_);
  if (!settled_locked(out, {collection_id})) return out;
  if (Collection* c = find_collection_locked(collection_id)) {
    Collection before = c->clone();
    reprefix_folder_paths(*c, folder_path, new_path);
    collection_changed_locked(*c);
    out.save_error =
        save_collection_locked(*c, &out.value, [&] { put_back_locked(std::move(before)); });
  }
  out.collections = collections_locked();
  return out;
}

CollectionsResult<bool> Store::delete_folder(const Uuid& collection_id,
                                             const FolderPath& folder_path) {
  CollectionsResult<bool> out;
  std::lock_guard lock(mu_);
  if (!settled_locked(out, {collection_id})) return out;
  Collection* c = find_collection_locked(collection_id);
  if (c && !folder_path.empty()) {
    Collection before = c->clone();
    retain_folders_outside(c->folders, folder_path);
    retain_requests_outside_folder(c->requests, folder_path);
    collection_changed_locked(*c);
    out.save_error =
        save_collection_locked(*c, &out.value, [&] { put_back_locked(std::move(before)); });
  }
  out.collections = collections_locked();
  return out;
}

CollectionsResult<std::optional<FolderPath>> Store::duplicate_folder(
    const Uuid& collection_id, const FolderPath& folder_path) {
  CollectionsResult<std::optional<FolderPath>> out;
  std::lock_guard lock(mu_);
  if (!settled_locked(out, {collection_id})) return out;
  Collection* c = find_collection_locked(collection_id);
  if (c && !folder_path.empty()) {
    Collection before = c->clone();
    out.value = storage::duplicate_folder(*c, folder_path);
    collection_changed_locked(*c);
    out.save_error = save_collection_locked(*c, nullptr, [&] {
      put_back_locked(std::move(before));
      out.value.reset();
    });
  }
  out.collections = collections_locked();
  return out;
}

MoveResult Store::move_item(const MoveCollectionItemRpc& move) {
  MoveResult out;
  std::lock_guard lock(mu_);
  if (!settled_locked(out, {move.source_collection_id, move.target_collection_id})) return out;
  // The collections as they were, to put back when a file cannot take the move.
  std::vector<Collection> other_state;
  for (const Uuid& id : {move.target_collection_id, move.source_collection_id})
    if (Collection* c = find_collection_locked(id);
        c && (other_state.empty() || other_state[0].id != id))
      other_state.push_back(c->clone());
  auto ids = move_collection_item(model_.collections, move);
  if (!ids.ok()) {
    out.error = ids.error();
    return out;
  }
  // Swaps the collections with their other state (before or after the move), each keeping the
  // file where it is.
  auto swap_states = [&] {
    for (Collection& other : other_state)
      if (Collection* now = find_collection_locked(other.id)) {
        std::optional<std::string> stem = now->file_stem;
        std::swap(*now, other);
        now->file_stem = std::move(stem);
        collection_changed_locked(*now);
      }
  };
  // Between two collections the target is written before the source, so that no failure or
  // crash leaves the moved items in no file. When the target cannot be written, nothing moves;
  // when the source cannot, the target is written back as it was (and when that fails too, the
  // move stands, the source's file being remembered as holding the moved requests as well).
  auto put_target_back = [&] {
    swap_states();
    Collection* target = find_collection_locked(move.target_collection_id);
    RecordSave back =
        storage::save_collection_file(paths_.collections_dir, *target, model_.collections);
    if (back.written) return;
    swap_states();
    // The move stands: the source's file still holds what the source held before it.
    for (const Collection& before : other_state)
      if (Collection* source = find_collection_locked(before.id);
          source && before.id == move.source_collection_id)
        remember_file_locked(*source, request_ids_of(before));
  };
  for (auto id = ids->rbegin(); id != ids->rend(); ++id) {
    Collection* c = find_collection_locked(*id);
    if (!c) continue;
    collection_changed_locked(*c);
    const bool first = id == ids->rbegin();
    bool written = false;
    keep_first(out.save_error,
               save_collection_locked(
                   *c, &written, first ? std::function<void()>(swap_states) : put_target_back));
    if (!written) break;
  }
  out.collections = collections_locked();
  return out;
}

}  // namespace tarmel::storage
