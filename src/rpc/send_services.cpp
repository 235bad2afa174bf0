/*
 * Serves a send's lookups and writes from the shared application store: saved requests are
 * searched across all collections, and environment upserts and history entries go to the store.
 * Each write's save error is folded into save_error_ through storage::keep_first.
 */
#include "rpc/send_services.hpp"

namespace tarmel::rpc {

std::optional<ApiRequest> StoreSendServices::find_saved_request(const Uuid& id) {
  return state_->store.read_model(
      [&](const storage::StoredModel& model) -> std::optional<ApiRequest> {
        for (const Collection& c : model.collections) {
          for (const ApiRequest& r : c.requests) {
            // A clone of the first match in collection order; a later request with the same id is
            // never reached.
            if (r.id == id) return r.clone();
          }
        }
        return std::nullopt;
      });
}

std::optional<Environment> StoreSendServices::active_environment() {
  return state_->store.active_environment();
}

std::vector<ExtractedVar> StoreSendServices::upsert_env_vars(
    const std::vector<ExtractorMatch>& matches) {
  storage::EnvUpsertResult r = state_->store.upsert_env_vars(matches);
  storage::keep_first(save_error_, std::move(r.save_error));
  return std::move(r.extracted);
}

void StoreSendServices::push_history_entry(const ApiRequest& request,
                                           const ResponseRecord& response) {
  // Only the push's save error is kept; whatever else it returns is dropped.
  storage::keep_first(save_error_,
                      state_->store.push_history_entry_json(request, &response).save_error);
}

}  // namespace tarmel::rpc
