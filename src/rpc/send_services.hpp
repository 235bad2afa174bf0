#pragma once
// The stored model as a send sees it: the shared client, saved requests, the active
// environment, environment writes and history entries of refresh exchanges.

#include <memory>

#include "http_client/send_with_refresh.hpp"
#include "rpc/app_state.hpp"

namespace tarmel::rpc {

class StoreSendServices final : public http_client::SendServices {
 public:
  explicit StoreSendServices(std::shared_ptr<AppState> state) : state_(std::move(state)) {}

  http_client::HttpClient& client() override { return *state_->http_client; }
  std::optional<ApiRequest> find_saved_request(const Uuid& id) override;
  std::optional<Environment> active_environment() override;
  EnvWrite upsert_env_vars(const std::vector<ExtractorMatch>& matches) override;
  std::optional<std::string> push_history_entry(const ApiRequest& request,
                                                const ResponseRecord& response) override;

 private:
  std::shared_ptr<AppState> state_;
};

}  // namespace tarmel::rpc
