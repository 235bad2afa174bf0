#include "rpc/routes.hpp"

#include "json/write.hpp"
#include "model/bootstrap.hpp"
#include "model/collection_json.hpp"
#include "model/history_json.hpp"
#include "rpc/json_answer.hpp"

namespace tarmel::rpc {

RouteTable build_route_table(const std::shared_ptr<AppState>& state) {
  RouteTable table;
  add_bootstrap_route(table, state);
  add_environment_routes(table, state);
  add_collection_routes(table, state);
  add_send_routes(table, state);
  add_preview_routes(table, state);
  add_openapi_routes(table, state);
  add_convert_routes(table, state);
  add_update_routes(table, state);
  add_transfer_routes(table, state);
  add_native_routes(table, state);
  add_stream_routes(table, state);
  return table;
}

void add_bootstrap_route(RouteTable& table, const std::shared_ptr<AppState>& state) {
  table.add("GET", "/rpc/bootstrap", [state](std::string_view) {
    const std::string storage_dir = state->paths().data_dir.string();
    // The model is written straight into the answer's text while the lock is held: that is
    // the copy, and it costs less than copying every record and writing the copy afterwards.
    // The collections go in as the store keeps their texts (written once, reused until
    // changed), shared with the store rather than copied.
    JsonAnswer answer;
    state->store.read_model_with_collections(
        [&](const storage::StoredModel& m, const storage::CollectionList& collections) {
          answer.reserve(4096 + 640 * m.history.size());
          json::CompactWriter& w = answer.writer();
          w.string_field("app_version", kAppVersion);
          answer.collections(collections);
          w.key("environments");
          w.begin_array();
          for (const auto& e : m.environments) write_environment_compact(w, e);
          w.end_array();
          w.key("history");
          write_history_entries_compact(w, m.history);
          w.key("active_env_id");
          if (m.workspace.active_env_id) {
            w.string(m.workspace.active_env_id->to_string());
          } else {
            w.null();
          }
          w.key("open_tabs");
          write_workspace_tabs_compact(w, m.workspace.open_tabs);
          w.u64_field("active_tab_idx", m.workspace.active_tab_idx);
          w.string_field("storage_dir", storage_dir);
          // Record files left out at start-up; the key is there only when there are some.
          if (!m.skipped_files.empty()) {
            w.key("skipped_files");
            w.begin_array();
            for (const auto& f : m.skipped_files) {
              w.begin_object();
              w.string_field("file", f.file);
              w.string_field("reason", f.reason);
              w.end_object();
            }
            w.end_array();
          }
        });
    return answer.finish();
  });
}

}  // namespace tarmel::rpc
