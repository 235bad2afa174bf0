// Environment, history and workspace routes.
#include <memory>
#include <optional>
#include <string>

#include "rpc/body_readers.hpp"
#include "rpc/json_answer.hpp"
#include "rpc/routes.hpp"
#include "rpc/workspace_order.hpp"

namespace tarmel::rpc {

// Each route parses its body, makes one store call and answers with what that call returns,
// including its save_error. A body that cannot be parsed is answered with invalid_json before the
// store is touched.
void add_environment_routes(RouteTable& table, const std::shared_ptr<AppState>& state) {
  table.add("POST", "/rpc/env/save", [state](std::string_view body) {
    auto env = parse_environment_body(body);
    if (!env) return invalid_json();
    auto r = state->store.save_environment(std::move(*env));
    return JsonAnswer().environments(r.environments).save_error(r.save_error).finish();
  });

  table.add("POST", "/rpc/env/delete", [state](std::string_view body) {
    auto req = parse_id_rpc(body);
    if (!req) return invalid_json();
    // The answer carries the active environment id that the store returns after the delete, beside
    // the list.
    auto r = state->store.delete_environment(req->id);
    return JsonAnswer()
        .environments(r.environments)
        .optional_uuid("active_env_id", r.active_env_id)
        .save_error(r.save_error)
        .finish();
  });

  table.add("POST", "/rpc/env/select", [state](std::string_view body) {
    auto req = parse_set_active_env_rpc(body);
    if (!req) return invalid_json();
    auto r = state->store.select_environment(req->env_id);
    return JsonAnswer()
        .optional_uuid("active_env_id", r.active_env_id)
        .save_error(r.save_error)
        .finish();
  });

  table.add("POST", "/rpc/env/upsert-var", [state](std::string_view body) {
    auto req = parse_upsert_env_var_rpc(body);
    if (!req) return invalid_json();
    // The one variable is wrapped as a single ExtractorMatch so that it goes through
    // upsert_env_vars. The answer also lists it under extracted_vars.
    std::vector<ExtractorMatch> matches{{req->key, req->value, req->secret}};
    auto r = state->store.upsert_env_vars(matches);
    return JsonAnswer()
        .boolean("ok", true)
        .environments(r.environments)
        .optional_uuid("active_env_id", r.active_env_id)
        .extracted_vars(r.extracted)
        .save_error(r.save_error)
        .finish();
  });

  table.add("POST", "/rpc/history/delete", [state](std::string_view body) {
    auto req = parse_id_rpc(body);
    if (!req) return invalid_json();
    auto r = state->store.delete_history_entry(req->id);
    return JsonAnswer().history(r.history).save_error(r.save_error).finish();
  });

  // The body is never read: anything, or nothing, clears the history.
  table.add("POST", "/rpc/history/clear", [state](std::string_view) {
    auto r = state->store.clear_history();
    return JsonAnswer().history(r.history).save_error(r.save_error).finish();
  });

  // A save older than one already applied from the same page is dropped and answered as
  // done: the newer one holds the page's tabs.
  auto order = std::make_shared<WorkspaceSaveOrder>();
  table.add("POST", "/rpc/workspace/save", [state, order](std::string_view body) {
    auto req = parse_save_workspace_rpc(body);
    // The workspace routes answer unreadable input with invalid_json_not_ok rather than
    // invalid_json.
    if (!req) return invalid_json_not_ok();
    // An over-long page id is refused before the save order is touched.
    if (req->page_id && req->page_id->size() > WorkspaceSaveOrder::kPageIdBytes)
      return invalid_json_not_ok();
    WorkspaceSaveOrder::Bodies bodies;
    // Bodies are gathered only when there is a page id, with one entry per tab so indexes match
    // the tabs. An entry holds a copy of the body when it is at least kBodyMinBytes long, else
    // nullopt. These copies are what a later patch from the page starts from.
    if (req->page_id) {
      for (const SavedWorkspaceTab& tab : req->open_tabs) {
        const std::string& raw = tab.request.body.raw;
        bodies.push_back(raw.size() >= WorkspaceSaveOrder::kBodyMinBytes
                             ? std::optional<std::string>(raw)
                             : std::nullopt);
      }
    }
    // When the callback does not run because an older save is dropped, error stays empty and the
    // answer is ok true.
    storage::SaveError error;
    order->apply_if_newest(
        req->page_id, req->seq,
        [&] {
          // open_tabs is moved only here, after the loop above has copied the bodies it needs.
          error = state->store.save_workspace_tabs(std::move(req->open_tabs), req->active_tab_idx);
        },
        std::move(bodies));
    if (error) return JsonAnswer().boolean("ok", false).text("error", *error).finish();
    return JsonAnswer().boolean("ok", true).finish();
  });

  // A page going away sends its tabs as a patch of a save it made before (see
  // WorkspaceSaveOrder): the tabs with their long bodies made from that save's.
  table.add("POST", "/rpc/workspace/patch", [state, order](std::string_view body) {
    auto req = parse_patch_workspace_rpc(body);
    // Unlike a save, a patch needs a non-empty page id.
    if (!req || req->page_id.empty() || req->page_id.size() > WorkspaceSaveOrder::kPageIdBytes)
      return invalid_json_not_ok();
    std::vector<WorkspaceSaveOrder::BodyPatch> patches;
    // Each patch is copied field by field, in this order, into the save order's own BodyPatch
    // type.
    for (const auto& p : req->bodies) patches.push_back({p.tab, p.from, p.at, p.remove, p.insert});
    auto& tabs = req->workspace.open_tabs;
    storage::SaveError error;
    // apply_patch is told how many tabs there are. It hands the callback bodies indexed by tab,
    // and a present entry replaces that tab's raw body before the tabs are saved.
    const auto result = order->apply_patch(req->page_id, req->seq, req->base_seq, tabs.size(),
                                           patches, [&](const WorkspaceSaveOrder::Bodies& bodies) {
                                             for (std::size_t i = 0; i < tabs.size(); ++i)
                                               if (bodies[i]) tabs[i].request.body.raw = *bodies[i];
                                             error = state->store.save_workspace_tabs(
                                                 std::move(tabs), req->workspace.active_tab_idx);
                                           });
    using R = WorkspaceSaveOrder::PatchResult;
    // Only the two results checked here end the patch early; any other result is answered from the
    // callback's save error.
    if (result == R::not_read) return invalid_json_not_ok();
    if (result == R::base_not_held)
      return JsonAnswer()
          .boolean("ok", false)
          .text("error", "the workspace this change starts from is not held")
          .finish();
    if (error) return JsonAnswer().boolean("ok", false).text("error", *error).finish();
    return JsonAnswer().boolean("ok", true).finish();
  });
}

}  // namespace tarmel::rpc
