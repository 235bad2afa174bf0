#pragma once
// Operations on the folder trees of collections. They change collections in
// memory only; the caller saves what they changed.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "model/collection.hpp"

namespace tarmel::storage {

// Records `path` among the collection's declared folders: every segment trimmed,
// blank segments dropped; nothing when no segment is left or an equal path is
// already declared.
void normalize_folder_path(Collection& collection, const FolderPath& path);

// Index of the last request whose effective folder path equals `folder`.
std::optional<std::size_t> last_request_in_folder(const std::vector<ApiRequest>& requests,
                                                  const FolderPath& folder);

// Moves everything at or below `old_prefix` to `new_prefix`: declared folders are
// rebased and de-duplicated (so renaming onto a sibling merges the two), requests
// get an explicit folder path. Names are untouched.
void reprefix_folder_paths(Collection& collection, const FolderPath& old_prefix,
                           const FolderPath& new_prefix);

// A drag-and-drop move of a request or a folder subtree.
struct MoveCollectionItemRpc {
  std::string item_type;  // "folder" or "request"
  Uuid source_collection_id;
  std::optional<Uuid> request_id;
  FolderPath folder_path;
  Uuid target_collection_id;
  FolderPath target_folder_path;
  std::optional<Uuid> before_request_id;
};

// Applies a move. Gives the ids of the collections to save (none, one, or the
// source then the target), or the user-facing refusal; on a refusal nothing changed.
Result<std::vector<Uuid>> move_collection_item(std::vector<Collection>& collections,
                                               const MoveCollectionItemRpc& move);

// Copies folder `path` (non-empty) with everything below it to the first free
// "<name> Copy", "<name> Copy 2", ... beside it. Gives the copy's path.
FolderPath duplicate_folder(Collection& collection, const FolderPath& path);

}  // namespace tarmel::storage
