#pragma once
// First-run sample data.

#include <string_view>

#include "storage/paths.hpp"
#include "storage/stored_model.hpp"

namespace tarmel::storage {

// The word that names this back end's implementation in the sample request.
inline constexpr std::string_view kSeedEngineWord = "cpp";
// Origins of the two public demo services.
inline constexpr std::string_view kSeedEchoOrigin = "https://httpbin.org";
inline constexpr std::string_view kSeedJsonApiOrigin = "https://jsonplaceholder.typicode.com";

// Adds the sample collection and the two sample environments to `model` (whose
// lists are empty), writes their files, makes "Demo Public API" active and writes
// workspace.json. Save failures leave the records in memory only.
//
// The seed is all or nothing across a crash: before its first file it durably writes the
// marker kSeedMarker (the ids of every seeded record), and removes it after its last file.
void seed_first_run(const StoragePaths& paths, StoredModel& model);

// A seed that was cut short (its marker is still there) is completed: the seeded records that
// are missing from `model` are built again with their ids and written, the active
// environment is set when none is, and the marker goes. Gives false when there was no marker.
bool finish_pending_seed(const StoragePaths& paths, StoredModel& model);

// Name of the seed's marker file in the data directory.
inline constexpr std::string_view kSeedMarker = ".seed-pending.json";

}  // namespace tarmel::storage
