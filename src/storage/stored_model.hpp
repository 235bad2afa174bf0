#pragma once
// The stored model: what the data directory mirrors.

#include <vector>

#include "model/collection.hpp"
#include "model/history.hpp"

namespace tarmel::storage {

struct StoredModel {
  std::vector<Collection> collections;    // each remembers its file stem
  std::vector<Environment> environments;  // each remembers its file stem
  std::vector<HistoryEntry> history;      // newest first
  WorkspacePrefs workspace;

  // history.json / workspace.json existed, could not be loaded and could not be
  // set aside either: they are not overwritten until setting them aside works.
  bool history_file_kept = false;
  bool workspace_file_kept = false;
};

}  // namespace tarmel::storage
