#pragma once
// Collections, environments and their variables, with the in-place filters that the
// collection-tree operations apply.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.hpp"
#include "model/request.hpp"

namespace tarmel {

struct Collection {
  Uuid id;
  std::string name;
  std::string description;
  std::vector<FolderPath> folders;  // declared folders, so that empty folders exist
  std::vector<ApiRequest> requests;
  // In memory only: the data file's name without extension, once stored or loaded.
  std::optional<std::string> file_stem;

  // Fresh random id, the given name, nothing else. Throws RandomSourceError.
  static Collection make(std::string_view name);
  Collection clone() const { return *this; }

  friend bool operator==(const Collection&, const Collection&) = default;
};

struct EnvVar {
  bool enabled = true;
  std::string key;
  std::string value;
  bool secret = false;

  friend bool operator==(const EnvVar&, const EnvVar&) = default;
};

struct Environment {
  Uuid id;
  std::string name;
  std::vector<EnvVar> variables;
  std::optional<std::string> file_stem;

  // Fresh random id, the given name, exactly one blank variable. Throws RandomSourceError.
  static Environment make(std::string_view name);
  Environment clone() const { return *this; }

  friend bool operator==(const Environment&, const Environment&) = default;
};

// True when `path` has at least as many segments as `prefix` and begins with them, byte for
// byte. Every path starts with itself and with the empty path.
bool path_starts_with(const FolderPath& path, const FolderPath& prefix);

// Drops every declared folder that lies at or below `prefix`.
void retain_folders_outside(std::vector<FolderPath>& folders, const FolderPath& prefix);
// Drops every request whose folder (as split_folder_path gives it) lies at or below `prefix`.
void retain_requests_outside_folder(std::vector<ApiRequest>& requests, const FolderPath& prefix);
// Drops every request carrying `id`.
void retain_requests_except(std::vector<ApiRequest>& requests, const Uuid& id);

// A typed folder name split at every "/", each piece trimmed of white space, empty pieces
// dropped: " a / b//c " gives a, b, c.
FolderPath split_slash_path(std::string_view text);

// A key for hash lookups of folder paths: length-prefixed segments, so that two different
// paths never give the same key.
std::string folder_path_key(const FolderPath& path);

// The request's folder: its folder_path when not empty; otherwise, for older data whose name
// holds the joined form "A / B / Name", the folders that name denotes; otherwise the root.
FolderPath split_folder_path(const ApiRequest& request);

}  // namespace tarmel
