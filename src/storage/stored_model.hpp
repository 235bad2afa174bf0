#pragma once
// The stored model: what the data directory mirrors.

#include <string>
#include <vector>

#include "model/collection.hpp"
#include "model/history.hpp"

namespace tarmel::storage {

// A collection or environment file that the loader left out, and why.
struct SkippedFile {
  std::string file;    // relative to the data directory, e.g. "collections/x.json"
  std::string reason;  // e.g. "is not valid UTF-8 text"
  friend bool operator==(const SkippedFile&, const SkippedFile&) = default;
};

struct StoredModel {
  std::vector<Collection> collections;    // each remembers its file stem
  std::vector<Environment> environments;  // each remembers its file stem
  std::vector<HistoryEntry> history;      // newest first
  WorkspacePrefs workspace;

  // history.json / workspace.json existed, could not be loaded and could not be
  // set aside either: they are not overwritten until setting them aside works.
  bool history_file_kept = false;
  bool workspace_file_kept = false;
  // Record files that could not be loaded at start-up (they stay untouched on disk).
  std::vector<SkippedFile> skipped_files;
};

}  // namespace tarmel::storage
