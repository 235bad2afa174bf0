#pragma once
// The stored model as a send sees it: the shared client, saved requests, the active
// environment, environment writes and history entries of refresh exchanges.

#include <memory>

#include "http_client/send_with_refresh.hpp"
#include "rpc/app_state.hpp"
#include "runtime/abort.hpp"

namespace tarmel::rpc {

class StoreSendServices final : public http_client::SendServices {
 public:
  // `handle`: the send's task; its abort is what cancelled() tells.
  explicit StoreSendServices(std::shared_ptr<AppState> state, runtime::AbortHandle handle)
      : state_(std::move(state)), handle_(std::move(handle)) {}

  http_client::HttpClient& client() override { return *state_->http_client; }
  std::optional<ApiRequest> find_saved_request(const Uuid& id) override;
  std::optional<Environment> active_environment() override;
  std::vector<ExtractedVar> upsert_env_vars(const std::vector<ExtractorMatch>& matches) override;
  void push_history_entry(const ApiRequest& request, const ResponseRecord& response) override;
  bool cancelled() override { return handle_.is_aborted(); }

  // The first data file the send could not write (read once the send has ended).
  const storage::SaveError& save_error() const { return save_error_; }

 private:
  std::shared_ptr<AppState> state_;
  runtime::AbortHandle handle_;
  storage::SaveError save_error_;
};

}  // namespace tarmel::rpc
