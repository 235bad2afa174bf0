#pragma once
// Loading the stored model at start-up.

#include "storage/paths.hpp"
#include "storage/stored_model.hpp"

namespace tarmel::storage {

// Reads every record file, history.json and workspace.json. Record files that cannot be
// loaded are skipped and left where they are, each named with its reason on stderr and in
// `skipped_files`; a damaged history.json or workspace.json is set aside as
// "<name>.unreadable-<UTC time>". Requests whose older names carry their folder (" / ") are
// migrated and their collections re-saved. What a crash can leave in two files is repaired
// on disk, one line on stderr per file: a collection or environment id held by two files is
// loaded from the one written last (the write order numbers kept in the files) and the other
// file is set aside as
// "<name>.duplicate-<UTC time>"; a request id held by two collections is kept in the one
// first by name and the others are rewritten without it, so that no stale copy comes back.
// Lists are put in editing form and sorted by name; a seed cut short is completed, and when
// neither a collection nor an environment was found the first-run seed is added. Never fails.
StoredModel load_app_state(const StoragePaths& paths);

// Moves a request folder kept in an older name ("A / B / Name") into folder_path.
// Gives true when it changed the request.
bool migrate_legacy_name(ApiRequest& request);

// Removes temporary files that an interrupted write left in the data folders.
void remove_leftover_temp_files(const StoragePaths& paths);

}  // namespace tarmel::storage
