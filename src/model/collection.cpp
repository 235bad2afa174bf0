/*
 * Makes new collections and environments with fresh v4 ids, and treats a folder path as a list of
 * segments: prefix tests, removing folders and requests at or under a prefix, splitting text into
 * trimmed segments, and a key for a path. A request's folder comes from its folder_path, or, when
 * that is empty, from a name such as "API / Users / list".
 */
#include "model/collection.hpp"

#include <algorithm>

#include "base/unicode.hpp"

namespace tarmel {

Collection Collection::make(std::string_view name) {
  Collection c;
  c.id = Uuid::new_v4();
  c.name = std::string(name);
  return c;
}

Environment Environment::make(std::string_view name) {
  Environment e;
  e.id = Uuid::new_v4();
  e.name = std::string(name);
  // A new environment starts with one blank variable row.
  e.variables.push_back(EnvVar{});
  return e;
}

// An empty prefix matches every path, and a path matches itself.
bool path_starts_with(const FolderPath& path, const FolderPath& prefix) {
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// Drops the prefix itself as well as every folder below it.
void retain_folders_outside(std::vector<FolderPath>& folders, const FolderPath& prefix) {
  std::erase_if(folders, [&](const FolderPath& p) { return path_starts_with(p, prefix); });
}

// The folder is derived as split_folder_path does, so requests foldered only through their name
// are removed too.
void retain_requests_outside_folder(std::vector<ApiRequest>& requests, const FolderPath& prefix) {
  std::erase_if(requests, [&](const ApiRequest& r) {
    return path_starts_with(split_folder_path(r), prefix);
  });
}

// Removes every request with this id, not only the first.
void retain_requests_except(std::vector<ApiRequest>& requests, const Uuid& id) {
  std::erase_if(requests, [&](const ApiRequest& r) { return r.id == id; });
}

namespace {

// Splits at every occurrence of `sep`, trims each piece and drops the empty ones.
FolderPath split_trimmed(std::string_view text, std::string_view sep) {
  // For "a/ /b " with "/" the pieces are "a", " " and "b ", trimmed to "a", "" and "b"; the empty
  // one is dropped, giving ["a", "b"].
  FolderPath out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(sep, start);
    std::string_view piece = trim(
        text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (!piece.empty()) out.emplace_back(piece);
    if (at == std::string_view::npos) break;
    start = at + sep.size();
  }
  return out;
}

}  // namespace

FolderPath split_slash_path(std::string_view text) {
  return split_trimmed(text, "/");
}

// Each segment is prefixed by its length, so ["ab", "c"] gives "2:ab1:c" and ["a", "bc"] gives
// "1:a2:bc"; an empty path gives an empty key.
std::string folder_path_key(const FolderPath& path) {
  std::string key;
  for (const auto& segment : path) {
    key += std::to_string(segment.size());
    key += ':';
    key += segment;
  }
  return key;
}

FolderPath split_folder_path(const ApiRequest& request) {
  if (!request.folder_path.empty()) return request.folder_path;
  // Only the spaced separator counts: a name such as "a/b" has no folder.
  if (request.name.find(" / ") == std::string::npos) return {};
  FolderPath pieces = split_trimmed(request.name, " / ");
  // "API / Users / list" gives ["API", "Users", "list"], then ["API", "Users"]; a name like " /
  // list" leaves one piece and so no folder.
  if (pieces.size() < 2) return {};
  pieces.pop_back();  // the request's own name
  return pieces;
}

}  // namespace tarmel
