#pragma once
// The whole starting state the interface loads once: written only, never read back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/version.hpp"
#include "model/collection.hpp"
#include "model/history.hpp"

namespace tarmel {

struct BootstrapPayload {
  std::string app_version = std::string(kAppVersion);
  std::vector<Collection> collections;
  std::vector<Environment> environments;
  std::vector<HistoryEntry> history;
  std::optional<Uuid> active_env_id;
  std::vector<SavedWorkspaceTab> open_tabs;
  std::uint64_t active_tab_idx = 0;
  std::string storage_dir;  // display text
};

}  // namespace tarmel
