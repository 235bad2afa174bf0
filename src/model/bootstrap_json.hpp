#pragma once
// The compact JSON text of the bootstrap answer.

#include <string>

#include "json/error.hpp"
#include "model/bootstrap.hpp"

namespace tarmel {

// Appends {"app_version", "collections", "environments", "history", "active_env_id",
// "open_tabs", "active_tab_idx", "storage_dir"} in that order, no white space. Nested records
// are written as held (blank rows included). Durations are written in full, so this cannot
// fail; the status is kept for callers that treat it like the other writers.
json::Status write_bootstrap_json(std::string& out, const BootstrapPayload& payload);

}  // namespace tarmel
