/*
 * Writes history entries, open tabs and workspace preferences through any writer W, using the
 * request emitter for each entry's or tab's request. Absent optional members are written as null
 * rather than skipped, so every entry object and every tab object always carries the same keys.
 */
#pragma once
// Emitters of history entries and the workspace for the three output forms.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/time.hpp"
#include "model/detail/emit_request.hpp"
#include "model/history.hpp"

namespace tarmel::detail {

template <class W>
void emit_history_entry(W& w, const HistoryEntry& e) {
  w.begin_object();
  w.key("id");
  emit_uuid(w, e.id);
  // The timestamp is written as RFC 3339 text from format_rfc3339, not as a number.
  w.string_field("timestamp", format_rfc3339(e.timestamp));
  w.key("request");
  emit_api_request(w, e.request);
  w.key("status");
  emit_optional(w, e.status, [](W& x, std::uint16_t v) { x.u64(v); });
  w.key("duration_ms");
  // A 128-bit count goes through uint128. On a ValueWriter a value wider than 64 bits becomes null
  // and sets the failure flag, which build_value_checked turns into an error.
  emit_optional(w, e.duration_ms, [](W& x, U128 v) { x.uint128(v); });
  w.key("size_bytes");
  emit_optional(w, e.size_bytes, [](W& x, std::uint64_t v) { x.u64(v); });
  w.end_object();
}

template <class W>
void emit_history(W& w, const std::vector<HistoryEntry>& history) {
  emit_list(w, history, emit_history_entry<W>);
}

template <class W>
void emit_workspace_tab(W& w, const SavedWorkspaceTab& t) {
  w.begin_object();
  w.key("request");
  emit_api_request(w, t.request);
  w.key("collection_id");
  // The collection id is null when the tab belongs to no collection.
  emit_optional(w, t.collection_id, emit_uuid<W>);
  w.bool_field("dirty", t.dirty);
  w.string_field("req_sub_tab", t.req_sub_tab);
  w.string_field("resp_sub_tab", t.resp_sub_tab);
  w.end_object();
}

template <class W>
void emit_workspace_tabs(W& w, const std::vector<SavedWorkspaceTab>& tabs) {
  emit_list(w, tabs, emit_workspace_tab<W>);
}

// The three workspace members, written into an object the caller has opened.
template <class W>
void emit_workspace_members(W& w, const std::optional<Uuid>& active_env_id,
                            const std::vector<SavedWorkspaceTab>& tabs, std::uint64_t active_tab) {
  // Writes only keys and values, with no braces, so the caller decides which object holds them;
  // emit_workspace_prefs wraps them in an object of their own.
  w.key("active_env_id");
  emit_optional(w, active_env_id, emit_uuid<W>);
  w.key("open_tabs");
  emit_workspace_tabs(w, tabs);
  // The index is written as stored, whether or not it falls inside open_tabs.
  w.u64_field("active_tab_idx", active_tab);
}

template <class W>
void emit_workspace_prefs(W& w, const WorkspacePrefs& p) {
  w.begin_object();
  emit_workspace_members(w, p.active_env_id, p.open_tabs, p.active_tab_idx);
  w.end_object();
}

}  // namespace tarmel::detail
