#include "rpc/routes.hpp"

#include "model/bootstrap.hpp"
#include "model/bootstrap_json.hpp"

namespace tarmel::rpc {

RouteTable build_route_table(const std::shared_ptr<AppState>& state) {
  RouteTable table;
  add_bootstrap_route(table, state);
  add_environment_routes(table, state);
  add_collection_routes(table, state);
  return table;
}

void add_bootstrap_route(RouteTable& table, const std::shared_ptr<AppState>& state) {
  table.add("GET", "/rpc/bootstrap", [state](std::string_view) {
    storage::StoredModel copy = state->store.snapshot();  // the lock is held only to copy
    BootstrapPayload payload;
    payload.collections = std::move(copy.collections);
    payload.environments = std::move(copy.environments);
    payload.history = std::move(copy.history);
    payload.active_env_id = copy.workspace.active_env_id;
    payload.open_tabs = std::move(copy.workspace.open_tabs);
    payload.active_tab_idx = copy.workspace.active_tab_idx;
    payload.storage_dir = state->paths().data_dir.string();
    std::string body;
    (void)write_bootstrap_json(body, payload);
    return json_answer(200, std::move(body));
  });
}

}  // namespace tarmel::rpc
