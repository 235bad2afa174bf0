/*
 * Defines the JSON readers and writers of history entries, workspace preferences and open tabs.
 * The readers are generated by TARMEL_MODEL_READERS, and the writers share one emitter per record
 * from emit_history.hpp. The history's value form goes through build_value_checked, because a
 * duration wider than 64 bits cannot be held in a value tree. The workspace value forms use plain
 * build_value, since nothing they hold is wider than 64 bits. The text forms call the emitter
 * directly on the caller's writer.
 */
#include "model/history_json.hpp"

#include "model/detail/emit_history.hpp"
#include "model/detail/readers.hpp"
#include "model/detail/value_writer.hpp"

namespace tarmel {

TARMEL_MODEL_READERS(std::vector<HistoryEntry>, history_entries)
TARMEL_MODEL_READERS(WorkspacePrefs, workspace_prefs)
TARMEL_MODEL_READERS(std::vector<SavedWorkspaceTab>, workspace_tabs)

namespace {
constexpr auto kEmitHistory = [](auto& w, const std::vector<HistoryEntry>& h) {
  detail::emit_history(w, h);
};
constexpr auto kEmitPrefs = [](auto& w, const WorkspacePrefs& p) {
  detail::emit_workspace_prefs(w, p);
};
constexpr auto kEmitTabs = [](auto& w, const std::vector<SavedWorkspaceTab>& t) {
  detail::emit_workspace_tabs(w, t);
};
}  // namespace

// Returns an error instead of a tree when any entry's duration_ms needs more than 64 bits. The
// text writers below have no such limit.
json::Result<json::Value> history_entry_to_json(const std::vector<HistoryEntry>& history) {
  return detail::build_value_checked(history, kEmitHistory);
}
void write_history_entries_compact(json::CompactWriter& w,
                                   const std::vector<HistoryEntry>& history) {
  kEmitHistory(w, history);
}
void write_history_entries_pretty(json::PrettyWriter& w, const std::vector<HistoryEntry>& history) {
  kEmitHistory(w, history);
}
void write_history_entries_pretty(std::string& out, const std::vector<HistoryEntry>& history) {
  // A fresh PrettyWriter appends one whole document to `out`, leaving any text already in `out` in
  // place.
  json::PrettyWriter w(out);
  kEmitHistory(w, history);
}

json::Value workspace_prefs_to_json(const WorkspacePrefs& prefs) {
  return detail::build_value(prefs, kEmitPrefs);
}
void write_workspace_prefs_compact(json::CompactWriter& w, const WorkspacePrefs& prefs) {
  kEmitPrefs(w, prefs);
}
void write_workspace_prefs_pretty(json::PrettyWriter& w, const WorkspacePrefs& prefs) {
  kEmitPrefs(w, prefs);
}
void write_workspace_prefs_pretty(std::string& out, const WorkspacePrefs& prefs) {
  json::PrettyWriter w(out);
  kEmitPrefs(w, prefs);
}
json::Value workspace_tabs_to_json(const std::vector<SavedWorkspaceTab>& tabs) {
  return detail::build_value(tabs, kEmitTabs);
}
void write_workspace_tabs_compact(json::CompactWriter& w,
                                  const std::vector<SavedWorkspaceTab>& tabs) {
  kEmitTabs(w, tabs);
}

// Writes only the key and its value, so the call must come inside an object that the caller has
// opened and will close.
void write_request_field_pretty(json::PrettyWriter& w, const ApiRequest& request) {
  w.key("request");
  write_api_request_pretty(w, request);
}

}  // namespace tarmel
