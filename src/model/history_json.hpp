#pragma once
// JSON forms of the history (history.json, answers, bootstrap) and of the persisted
// workspace (workspace.json, the workspace-saving call, bootstrap).

#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "json/write.hpp"
#include "model/history.hpp"
#include "model/request_json.hpp"

namespace tarmel::json {

// The three response members may be null or absent in an object (none); a positional entry
// must hold all six elements.
template <>
struct RecordTraits<HistoryEntry> {
  static constexpr std::string_view expecting = "struct HistoryEntry";
  static constexpr auto fields = json::fields(
      field<&HistoryEntry::id>("id"), field<&HistoryEntry::timestamp>("timestamp"),
      field<&HistoryEntry::request>("request"), field<&HistoryEntry::status>("status", optional),
      field<&HistoryEntry::duration_ms>("duration_ms", optional),
      field<&HistoryEntry::size_bytes>("size_bytes", optional));
};

template <>
struct RecordTraits<SavedWorkspaceTab> {
  static constexpr std::string_view expecting = "struct SavedWorkspaceTab";
  static constexpr auto fields =
      json::fields(field<&SavedWorkspaceTab::request>("request"),
                   field<&SavedWorkspaceTab::collection_id>("collection_id", defaulted),
                   field<&SavedWorkspaceTab::dirty>("dirty", defaulted),
                   field<&SavedWorkspaceTab::req_sub_tab>("req_sub_tab", defaulted),
                   field<&SavedWorkspaceTab::resp_sub_tab>("resp_sub_tab", defaulted));
};

// No missing-field error: every member may be absent from an object; the positional form
// needs its first element (null for none).
template <>
struct RecordTraits<WorkspacePrefs> {
  static constexpr std::string_view expecting = "struct WorkspacePrefs";
  static constexpr auto fields =
      json::fields(field<&WorkspacePrefs::active_env_id>("active_env_id", optional),
                   field<&WorkspacePrefs::open_tabs>("open_tabs", defaulted),
                   field<&WorkspacePrefs::active_tab_idx>("active_tab_idx", defaulted));
};

}  // namespace tarmel::json

namespace tarmel {

// ---- readers (whole documents) ----
json::Result<std::vector<HistoryEntry>> history_entries_from_value(json::Value&& v);
json::Result<std::vector<HistoryEntry>> history_entries_from_str(std::string_view text);
json::Result<std::vector<HistoryEntry>> history_entries_from_slice(std::string_view bytes);
json::Result<WorkspacePrefs> workspace_prefs_from_value(json::Value&& v);
json::Result<WorkspacePrefs> workspace_prefs_from_str(std::string_view text);
json::Result<WorkspacePrefs> workspace_prefs_from_slice(std::string_view bytes);
json::Result<std::vector<SavedWorkspaceTab>> workspace_tabs_from_value(json::Value&& v);
json::Result<std::vector<SavedWorkspaceTab>> workspace_tabs_from_str(std::string_view text);
json::Result<std::vector<SavedWorkspaceTab>> workspace_tabs_from_slice(std::string_view bytes);

// ---- writers ----
// Entry members, always all six: id, timestamp, request, status, duration_ms, size_bytes
// (null when none). The value form fails with "number out of range" on a duration beyond
// 64 bits; the text forms write it in full.
json::Result<json::Value> history_entry_to_json(const std::vector<HistoryEntry>& history);
void write_history_entries_compact(json::CompactWriter& w,
                                   const std::vector<HistoryEntry>& history);
void write_history_entries_pretty(json::PrettyWriter& w, const std::vector<HistoryEntry>& history);
void write_history_entries_pretty(std::string& out, const std::vector<HistoryEntry>& history);

// Members, always all three: active_env_id (null when none), open_tabs, active_tab_idx; each
// tab: request, collection_id, dirty, req_sub_tab, resp_sub_tab.
json::Value workspace_prefs_to_json(const WorkspacePrefs& prefs);
void write_workspace_prefs_compact(json::CompactWriter& w, const WorkspacePrefs& prefs);
void write_workspace_prefs_pretty(json::PrettyWriter& w, const WorkspacePrefs& prefs);
void write_workspace_prefs_pretty(std::string& out, const WorkspacePrefs& prefs);
json::Value workspace_tabs_to_json(const std::vector<SavedWorkspaceTab>& tabs);
void write_workspace_tabs_compact(json::CompactWriter& w,
                                  const std::vector<SavedWorkspaceTab>& tabs);

// The member "request" with the request in the indented form.
void write_request_field_pretty(json::PrettyWriter& w, const ApiRequest& request);

}  // namespace tarmel
