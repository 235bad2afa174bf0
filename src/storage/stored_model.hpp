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

// A record file that holds what the model does not and that the next start would read again.
// The store keeps them so that no later change is undone by them: before such a change it
// fixes the file, or it refuses the change.
struct StrayFile {
  bool environment = false;  // else a collection file
  Uuid record_id;
  // A second file of the record, not loaded: a twin the start could not set aside, or the old
  // name of a rename that could not be removed (`old_name`). None: the record's own file,
  // which still holds requests the model keeps elsewhere (or no longer has).
  std::optional<std::string> stem;
  bool old_name = false;
  std::vector<Uuid> request_ids;  // (own file) every request the file holds
  std::string reported;           // its entry in skipped_files, if it has one
  friend bool operator==(const StrayFile&, const StrayFile&) = default;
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
  // Files that hold copies the model did not load (see StrayFile).
  std::vector<StrayFile> stray_files;
};

}  // namespace tarmel::storage
