/*
 * Writes the bootstrap payload as one compact JSON object through a single CompactWriter, members
 * in a fixed order, with the nested records handed to the shared detail emitters for collections,
 * environments, history and the workspace members.
 */
#include "model/bootstrap_json.hpp"

#include "json/write.hpp"
#include "model/detail/emit_collection.hpp"
#include "model/detail/emit_history.hpp"
#include "model/json_fields.hpp"

namespace tarmel {

json::Status write_bootstrap_json(std::string& out, const BootstrapPayload& payload) {
  json::CompactWriter w(out);
  w.begin_object();
  write_string_field_compact(w, "app_version", payload.app_version);
  w.key("collections");
  detail::emit_list(w, payload.collections, detail::emit_collection<json::CompactWriter>);
  w.key("environments");
  detail::emit_list(w, payload.environments, detail::emit_environment<json::CompactWriter>);
  w.key("history");
  detail::emit_history(w, payload.history);
  // Writes the members that sit between "history" and "storage_dir" (the active environment, the
  // open tabs and the active tab index), so this call must stay between those two.
  detail::emit_workspace_members(w, payload.active_env_id, payload.open_tabs,
                                 payload.active_tab_idx);
  write_string_field_compact(w, "storage_dir", payload.storage_dir);
  w.end_object();
  // A default status: no step above reports a failure.
  return {};
}

}  // namespace tarmel
