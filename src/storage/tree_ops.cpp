/*
 * Folder and request tree edits on collections. Folders are paths of trimmed name segments kept in
 * each collection's folder list, and each request's effective place is its split folder path, so
 * every edit rewrites both sides with the same prefix test. move_collection_item returns the ids
 * of the collections it changed, source first, which the store writes in reverse so the target
 * lands before the source; an empty id list means the move changes nothing.
 */
#include "storage/tree_ops.hpp"

#include <algorithm>
#include <iterator>

#include "base/unicode.hpp"
#include "model/rows.hpp"

namespace tarmel::storage {
namespace {

// `base` followed by the segments of `path` after its first `skip`.
FolderPath rebase(const FolderPath& base, const FolderPath& path, std::size_t skip) {
  // Example: base {"A","B"}, path {"X","Y","Z"}, skip 1 gives {"A","B","Y","Z"}; a skip longer
  // than the path is clamped, so only the base is returned.
  FolderPath out = base;
  out.insert(out.end(), path.begin() + static_cast<std::ptrdiff_t>(std::min(skip, path.size())),
             path.end());
  return out;
}

Collection* find_collection(std::vector<Collection>& list, const Uuid& id) {
  for (auto& c : list)
    if (c.id == id) return &c;
  return nullptr;
}

Result<std::vector<Uuid>> move_folder(std::vector<Collection>& list, const MoveCollectionItemRpc& m,
                                      std::vector<Uuid> ids) {
  // back() below needs at least one segment.
  if (m.folder_path.empty()) return fail("Đường dẫn folder nguồn trống");
  FolderPath new_path = m.target_folder_path;
  // The folder keeps its own name under the target: moving {"A","B"} into {"C"} gives {"C","B"}.
  new_path.push_back(m.folder_path.back());

  if (m.source_collection_id == m.target_collection_id) {
    // Dropped where it already is: no ids, so nothing is written.
    if (new_path == m.folder_path) return std::vector<Uuid>{};
    // A target at or below the folder would make it contain itself.
    if (path_starts_with(m.target_folder_path, m.folder_path))
      return fail("Không thể kéo folder vào bên trong chính nó.");
    Collection* c = find_collection(list, m.source_collection_id);
    if (!c) return fail("Không tìm thấy Collection");
    reprefix_folder_paths(*c, m.folder_path, new_path);
    // Adds the folder's own entry when it had none, e.g. a folder known only through its requests.
    normalize_folder_path(*c, new_path);
    return ids;
  }

  Collection* src = find_collection(list, m.source_collection_id);
  if (!src) return fail("Không tìm thấy Collection nguồn");
  Collection* dst = find_collection(list, m.target_collection_id);
  if (!dst) return fail("Không tìm thấy Collection đích");

  const std::size_t depth = m.folder_path.size();
  std::vector<FolderPath> moved_folders;
  std::vector<FolderPath> kept_folders;
  for (auto& f : src->folders) {
    // The folder and every folder below it leave the source, rebased under the new path.
    if (path_starts_with(f, m.folder_path))
      moved_folders.push_back(rebase(new_path, f, depth));
    else
      kept_folders.push_back(std::move(f));
  }
  src->folders = std::move(kept_folders);

  std::vector<ApiRequest> moved_requests;
  std::vector<ApiRequest> kept_requests;
  for (auto& r : src->requests) {
    // Matched by the effective path, so requests nested deeper move too.
    FolderPath eff = split_folder_path(r);
    if (path_starts_with(eff, m.folder_path)) {
      r.folder_path = rebase(new_path, eff, depth);
      moved_requests.push_back(std::move(r));
    } else {
      kept_requests.push_back(std::move(r));
    }
  }
  src->requests = std::move(kept_requests);

  // The new path first, so the moved root is listed before its subfolders; duplicates already in
  // the target are skipped.
  normalize_folder_path(*dst, new_path);
  for (const auto& f : moved_folders) normalize_folder_path(*dst, f);
  // Moved requests go to the end of the target, in their source order.
  std::move(moved_requests.begin(), moved_requests.end(), std::back_inserter(dst->requests));
  return ids;
}

Result<std::vector<Uuid>> move_request(std::vector<Collection>& list,
                                       const MoveCollectionItemRpc& m, std::vector<Uuid> ids) {
  if (!m.request_id) return fail("Thiếu request_id khi di chuyển request");
  Collection* src = find_collection(list, m.source_collection_id);
  if (!src) return fail("Không tìm thấy Collection nguồn");
  auto it = std::find_if(src->requests.begin(), src->requests.end(),
                         [&](const ApiRequest& r) { return r.id == *m.request_id; });
  if (it == src->requests.end()) return fail("Không tìm thấy Request cần di chuyển");
  const bool same = m.source_collection_id == m.target_collection_id;
  // Dropping a request before itself is a no-op, with no ids to write.
  if (same && m.before_request_id == m.request_id) return std::vector<Uuid>{};
  Collection* dst = find_collection(list, m.target_collection_id);
  if (!dst) return fail("Không tìm thấy Collection đích");

  ApiRequest moved = std::move(*it);
  // Removed before the target is searched, so when source and target are the same the position
  // below is an index into the list without it.
  src->requests.erase(it);
  moved.folder_path = m.target_folder_path;
  if (!m.target_folder_path.empty()) normalize_folder_path(*dst, m.target_folder_path);

  auto& reqs = dst->requests;
  std::size_t at = reqs.size();
  bool placed = false;
  // Placement order: before the named request when it is found, else after the last request
  // directly in the target folder, else at the end.
  if (m.before_request_id) {
    auto before = std::find_if(reqs.begin(), reqs.end(),
                               [&](const ApiRequest& r) { return r.id == *m.before_request_id; });
    if (before != reqs.end()) {
      at = static_cast<std::size_t>(before - reqs.begin());
      placed = true;
    }
  }
  if (!placed && !m.target_folder_path.empty()) {
    if (auto last = last_request_in_folder(reqs, m.target_folder_path)) at = *last + 1;
  }
  reqs.insert(reqs.begin() + static_cast<std::ptrdiff_t>(at), std::move(moved));
  return ids;
}

}  // namespace

void normalize_folder_path(Collection& collection, const FolderPath& path) {
  FolderPath clean;
  for (const auto& seg : path) {
    // Example: {" A ", "", "B"} becomes {"A","B"}; a path of only blank segments adds nothing.
    std::string_view t = trim(seg);
    if (!t.empty()) clean.emplace_back(t);
  }
  if (clean.empty()) return;
  if (std::find(collection.folders.begin(), collection.folders.end(), clean) !=
      collection.folders.end())
    return;
  collection.folders.push_back(std::move(clean));
}

std::optional<std::size_t> last_request_in_folder(const std::vector<ApiRequest>& requests,
                                                  const FolderPath& folder) {
  // Exact match, not prefix: requests in subfolders do not count.
  for (std::size_t i = requests.size(); i-- > 0;)
    if (split_folder_path(requests[i]) == folder) return i;
  return std::nullopt;
}

void reprefix_folder_paths(Collection& collection, const FolderPath& old_prefix,
                           const FolderPath& new_prefix) {
  const std::size_t depth = old_prefix.size();
  std::vector<FolderPath> kept;
  kept.reserve(collection.folders.size());
  for (auto& f : collection.folders) {
    FolderPath p = path_starts_with(f, old_prefix) ? rebase(new_prefix, f, depth) : std::move(f);
    // Paths that collapse onto an earlier one are dropped, keeping the first; an empty result is
    // dropped as well.
    if (p.empty() || std::find(kept.begin(), kept.end(), p) != kept.end()) continue;
    kept.push_back(std::move(p));
  }
  collection.folders = std::move(kept);
  for (auto& r : collection.requests) {
    FolderPath eff = split_folder_path(r);
    if (path_starts_with(eff, old_prefix)) r.folder_path = rebase(new_prefix, eff, depth);
  }
}

Result<std::vector<Uuid>> move_collection_item(std::vector<Collection>& collections,
                                               const MoveCollectionItemRpc& move) {
  std::vector<Uuid> ids{move.source_collection_id};
  if (move.target_collection_id != move.source_collection_id)
    ids.push_back(move.target_collection_id);
  // Any other item type is refused before any collection is changed.
  if (move.item_type == "folder") return move_folder(collections, move, std::move(ids));
  if (move.item_type == "request") return move_request(collections, move, std::move(ids));
  return fail("Loại phần tử không hợp lệ: " + move.item_type);
}

FolderPath duplicate_folder(Collection& c, const FolderPath& path) {
  // The path must not be empty; the store checks this before calling.
  const std::string& last = path.back();
  FolderPath parent(path.begin(), path.end() - 1);
  auto taken = [&](const FolderPath& candidate) {
    if (std::find(c.folders.begin(), c.folders.end(), candidate) != c.folders.end()) return true;
    return std::any_of(c.requests.begin(), c.requests.end(), [&](const ApiRequest& r) {
      return path_starts_with(split_folder_path(r), candidate);
    });
  };
  FolderPath root = parent;
  root.push_back(last + " Copy");
  // Names tried: "X Copy", then "X Copy 2", "X Copy 3", until neither a listed folder nor any
  // request path starts with the candidate.
  for (unsigned n = 2; taken(root); ++n) root.back() = last + " Copy " + std::to_string(n);

  normalize_folder_path(c, root);
  // Collected first because normalize_folder_path appends to c.folders, which the loop is still
  // iterating.
  std::vector<FolderPath> rebased;
  for (const auto& f : c.folders)
    if (path_starts_with(f, path)) rebased.push_back(rebase(root, f, path.size()));
  for (const auto& f : rebased) normalize_folder_path(c, f);

  std::vector<ApiRequest> copies;
  std::optional<std::size_t> last_match;
  for (std::size_t i = 0; i < c.requests.size(); ++i) {
    FolderPath eff = split_folder_path(c.requests[i]);
    if (!path_starts_with(eff, path)) continue;
    // Each copy gets a new id and blank rows, like a duplicated request.
    ApiRequest copy = c.requests[i].clone();
    copy.id = Uuid::new_v4();
    copy.folder_path = rebase(root, eff, path.size());
    ensure_blank_rows(copy);
    copies.push_back(std::move(copy));
    last_match = i;
  }
  if (last_match) {
    // Copies are inserted as one block after the last request of the original folder, keeping
    // their relative order; with no such request, only the folders are copied.
    c.requests.insert(c.requests.begin() + static_cast<std::ptrdiff_t>(*last_match + 1),
                      std::make_move_iterator(copies.begin()),
                      std::make_move_iterator(copies.end()));
  }
  return root;
}

}  // namespace tarmel::storage
