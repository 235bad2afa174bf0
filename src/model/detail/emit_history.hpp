#pragma once
// Emitters of history entries and the workspace for the three output forms.

#include <optional>

#include "base/time.hpp"
#include "model/detail/emit_request.hpp"
#include "model/history.hpp"

namespace tarmel::detail {

template <class W>
void emit_optional_uuid(W& w, const std::optional<Uuid>& id) {
  if (id) {
    emit_uuid(w, *id);
  } else {
    w.null();
  }
}

template <class W>
void emit_history_entry(W& w, const HistoryEntry& e) {
  w.begin_object();
  w.key("id");
  emit_uuid(w, e.id);
  w.string_field("timestamp", format_rfc3339(e.timestamp));
  w.key("request");
  emit_api_request(w, e.request);
  w.key("status");
  if (e.status) {
    w.u64(*e.status);
  } else {
    w.null();
  }
  w.key("duration_ms");
  if (e.duration_ms) {
    w.uint128(*e.duration_ms);
  } else {
    w.null();
  }
  w.key("size_bytes");
  if (e.size_bytes) {
    w.u64(*e.size_bytes);
  } else {
    w.null();
  }
  w.end_object();
}

template <class W>
void emit_history(W& w, const std::vector<HistoryEntry>& history) {
  w.begin_array();
  for (const HistoryEntry& e : history) emit_history_entry(w, e);
  w.end_array();
}

template <class W>
void emit_workspace_tabs(W& w, const std::vector<SavedWorkspaceTab>& tabs) {
  w.begin_array();
  for (const SavedWorkspaceTab& t : tabs) {
    w.begin_object();
    w.key("request");
    emit_api_request(w, t.request);
    w.key("collection_id");
    emit_optional_uuid(w, t.collection_id);
    w.bool_field("dirty", t.dirty);
    w.string_field("req_sub_tab", t.req_sub_tab);
    w.string_field("resp_sub_tab", t.resp_sub_tab);
    w.end_object();
  }
  w.end_array();
}

// The three workspace members, written into an object the caller has opened.
template <class W>
void emit_workspace_members(W& w, const std::optional<Uuid>& active_env_id,
                            const std::vector<SavedWorkspaceTab>& tabs, std::uint64_t active_tab) {
  w.key("active_env_id");
  emit_optional_uuid(w, active_env_id);
  w.key("open_tabs");
  emit_workspace_tabs(w, tabs);
  w.u64_field("active_tab_idx", active_tab);
}

template <class W>
void emit_workspace_prefs(W& w, const WorkspacePrefs& p) {
  w.begin_object();
  emit_workspace_members(w, p.active_env_id, p.open_tabs, p.active_tab_idx);
  w.end_object();
}

}  // namespace tarmel::detail
