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
void seed_first_run(const StoragePaths& paths, StoredModel& model);

}  // namespace tarmel::storage
