#pragma once
// The send history and the persisted workspace.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "base/uuid.hpp"
#include "model/request.hpp"
#include "model/u128.hpp"

namespace tarmel {

// One past send. The three response members are none when the send got no response.
struct HistoryEntry {
  Uuid id;
  LocalTime timestamp;
  ApiRequest request;
  std::optional<std::uint16_t> status;
  std::optional<U128> duration_ms;
  std::optional<std::uint64_t> size_bytes;

  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// Drops every entry carrying `id`, keeping the others in order.
void retain_history_except(std::vector<HistoryEntry>& history, const Uuid& id);

// The response sub-tab a tab shows when its saved form names none: "body".
std::string default_sub_tab();

// One open tab as persisted. The sub-tab names are free text to the back end.
struct SavedWorkspaceTab {
  ApiRequest request;
  std::optional<Uuid> collection_id;
  bool dirty = false;
  std::string req_sub_tab = "params";
  std::string resp_sub_tab = default_sub_tab();

  friend bool operator==(const SavedWorkspaceTab&, const SavedWorkspaceTab&) = default;
};

struct WorkspacePrefs {
  std::optional<Uuid> active_env_id;
  std::vector<SavedWorkspaceTab> open_tabs;
  std::uint64_t active_tab_idx = 0;  // not checked against open_tabs

  friend bool operator==(const WorkspacePrefs&, const WorkspacePrefs&) = default;
};

}  // namespace tarmel
