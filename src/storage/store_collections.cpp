// Store operations on collections, their requests and folders.
#include <algorithm>

#include "base/unicode.hpp"
#include "model/rows.hpp"
#include "storage/store.hpp"

namespace tarmel::storage {

CollectionsResult<Uuid> Store::create_collection(std::string_view name) {
  CollectionsResult<Uuid> out;
  Collection c = Collection::make(name);
  out.value = c.id;
  std::lock_guard lock(mu_);
  out.save_error = save_collection_locked(c);
  model_.collections.push_back(std::move(c));
  out.collections = collections_locked();
  return out;
}

CollectionsResult<bool> Store::rename_collection(const Uuid& id, std::string_view name) {
  CollectionsResult<bool> out;
  std::lock_guard lock(mu_);
  if (Collection* c = find_collection_locked(id)) {
    c->name = std::string(name);
    collection_changed_locked(*c);
    out.save_error = save_collection_locked(*c);
    out.value = true;
  }
  out.collections = collections_locked();
  return out;
}

CollectionsResult<bool> Store::delete_collection(const Uuid& id) {
  CollectionsResult<bool> out;
  std::lock_guard lock(mu_);
  auto& list = model_.collections;
  auto it = std::find_if(list.begin(), list.end(), [&](const Collection& c) { return c.id == id; });
  if (it != list.end()) {
    out.save_error = delete_collection_file(paths_.collections_dir, *it);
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
    out.value = copy.id;
    out.save_error = save_collection_locked(copy);
    model_.collections.push_back(std::move(copy));
  }
  out.collections = collections_locked();
  return out;
}

CollectionsResult<SavedRequestTarget> Store::save_request(
    const std::optional<Uuid>& collection_id, const std::optional<std::string>& new_collection_name,
    const ApiRequest& request) {
  CollectionsResult<SavedRequestTarget> out;
  ApiRequest stored = sanitize_request(request);
  ensure_blank_rows(stored);
  std::lock_guard lock(mu_);
  if (collection_id) {
    out.value.collection_id = *collection_id;
  } else {
    std::string_view name = new_collection_name ? trim(*new_collection_name) : std::string_view{};
    Collection c = Collection::make(name.empty() ? kDefaultCollectionName : name);
    out.value.collection_id = c.id;
    keep_first(out.save_error, save_collection_locked(c));
    model_.collections.push_back(std::move(c));
  }
  if (Collection* c = find_collection_locked(out.value.collection_id)) {
    auto same = std::find_if(c->requests.begin(), c->requests.end(),
                             [&](const ApiRequest& r) { return r.id == stored.id; });
    if (same != c->requests.end())
      *same = std::move(stored);
    else
      c->requests.push_back(std::move(stored));
    collection_changed_locked(*c);
    keep_first(out.save_error, save_collection_locked(*c));
    out.value.stored = true;
  }
  out.collections = collections_locked();
  return out;
}

CollectionsResult<bool> Store::rename_request(const Uuid& collection_id, const Uuid& request_id,
                                              std::string_view name) {
  CollectionsResult<bool> out;
  std::lock_guard lock(mu_);
  if (Collection* c = find_collection_locked(collection_id)) {
    auto r = std::find_if(c->requests.begin(), c->requests.end(),
                          [&](const ApiRequest& x) { return x.id == request_id; });
    if (r != c->requests.end()) {
      r->name = std::string(name);
      collection_changed_locked(*c);
      out.save_error = save_collection_locked(*c);
      out.value = true;
    }
  }
  out.collections = collections_locked();
  return out;
}

CollectionsResult<bool> Store::delete_request(const Uuid& collection_id, const Uuid& request_id) {
  CollectionsResult<bool> out;
  std::lock_guard lock(mu_);
  if (Collection* c = find_collection_locked(collection_id)) {
    const std::size_t before = c->requests.size();
    retain_requests_except(c->requests, request_id);
    out.value = c->requests.size() != before;
    collection_changed_locked(*c);
    out.save_error = save_collection_locked(*c);
  }
  out.collections = collections_locked();
  return out;
}

CollectionsResult<std::optional<ApiRequest>> Store::duplicate_request(const Uuid& collection_id,
                                                                      const Uuid& request_id) {
  CollectionsResult<std::optional<ApiRequest>> out;
  std::lock_guard lock(mu_);
  if (Collection* c = find_collection_locked(collection_id)) {
    auto r = std::find_if(c->requests.begin(), c->requests.end(),
                          [&](const ApiRequest& x) { return x.id == request_id; });
    if (r != c->requests.end()) {
      ApiRequest copy = r->clone();
      copy.id = Uuid::new_v4();
      copy.name += " Copy";
      ensure_blank_rows(copy);
      out.value = copy;
      c->requests.insert(r + 1, std::move(copy));
      collection_changed_locked(*c);
      out.save_error = save_collection_locked(*c);
    }
  }
  out.collections = collections_locked();
  return out;
}

CollectionsResult<bool> Store::create_folder(const Uuid& collection_id, const FolderPath& path) {
  CollectionsResult<bool> out;
  std::lock_guard lock(mu_);
  if (Collection* c = find_collection_locked(collection_id)) {
    normalize_folder_path(*c, path);
    collection_changed_locked(*c);
    out.save_error = save_collection_locked(*c);
    out.value = true;
  }
  out.collections = collections_locked();
  return out;
}

CollectionsResult<bool> Store::rename_folder(const Uuid& collection_id,
                                             const FolderPath& folder_path,
                                             const FolderPath& new_path) {
  CollectionsResult<bool> out;
  std::lock_guard lock(mu_);
  if (Collection* c = find_collection_locked(collection_id)) {
    reprefix_folder_paths(*c, folder_path, new_path);
    collection_changed_locked(*c);
    out.save_error = save_collection_locked(*c);
    out.value = true;
  }
  out.collections = collections_locked();
  return out;
}

CollectionsResult<bool> Store::delete_folder(const Uuid& collection_id,
                                             const FolderPath& folder_path) {
  CollectionsResult<bool> out;
  std::lock_guard lock(mu_);
  Collection* c = find_collection_locked(collection_id);
  if (c && !folder_path.empty()) {
    retain_folders_outside(c->folders, folder_path);
    retain_requests_outside_folder(c->requests, folder_path);
    collection_changed_locked(*c);
    out.save_error = save_collection_locked(*c);
    out.value = true;
  }
  out.collections = collections_locked();
  return out;
}

CollectionsResult<std::optional<FolderPath>> Store::duplicate_folder(
    const Uuid& collection_id, const FolderPath& folder_path) {
  CollectionsResult<std::optional<FolderPath>> out;
  std::lock_guard lock(mu_);
  Collection* c = find_collection_locked(collection_id);
  if (c && !folder_path.empty()) {
    out.value = storage::duplicate_folder(*c, folder_path);
    collection_changed_locked(*c);
    out.save_error = save_collection_locked(*c);
  }
  out.collections = collections_locked();
  return out;
}

MoveResult Store::move_item(const MoveCollectionItemRpc& move) {
  MoveResult out;
  std::lock_guard lock(mu_);
  auto ids = move_collection_item(model_.collections, move);
  if (!ids.ok()) {
    out.error = ids.error();
    return out;
  }
  // The target is written before the source: a crash between the two writes leaves the moved
  // requests in both files (the loader keeps one copy), never in neither.
  for (auto id = ids->rbegin(); id != ids->rend(); ++id)
    if (Collection* c = find_collection_locked(*id)) {
      collection_changed_locked(*c);
      keep_first(out.save_error, save_collection_locked(*c));
    }
  out.collections = collections_locked();
  return out;
}

}  // namespace tarmel::storage
