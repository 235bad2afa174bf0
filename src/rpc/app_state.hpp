#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "http_client/http_client.hpp"
#include "realtime/stream_table.hpp"
#include "runtime/abort.hpp"
#include "storage/paths.hpp"
#include "storage/store.hpp"
#include "storage/stored_model.hpp"

namespace tarmel::rpc {

// The sends that are running, by the page's call id, so that a cancel can abort them.
class InFlightSends {
 public:
  void add(const std::string& call_id, runtime::AbortHandle handle);
  // Removes the entry; gives its handle when there was one.
  std::optional<runtime::AbortHandle> take(const std::string& call_id);

 private:
  std::mutex mu_;
  std::unordered_map<std::string, runtime::AbortHandle> sends_;
};

// The one shared back-end object of a run; every connection task reaches the stored model
// and the running sends through it.
struct AppState {
  AppState(storage::StoragePaths paths, std::string token, std::string page,
           storage::StoredModel model)
      : session_token(std::move(token)),
        page_html(std::move(page)),
        store(std::move(paths), std::move(model)) {}

  const storage::StoragePaths& paths() const { return store.paths(); }

  const std::string session_token;
  const std::string page_html;  // the page with the token in place of its placeholder
  storage::Store store;
  InFlightSends in_flight;
  // The one HTTP client of the run (its timing tables inside); set at start-up before the
  // server starts and never replaced.
  std::shared_ptr<http_client::HttpClient> http_client;
  // The WebSocket and event-stream sessions by the page's session id.
  realtime::StreamTable streams;
};

}  // namespace tarmel::rpc
