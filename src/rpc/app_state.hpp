#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "base/remembered_ids.hpp"
#include "http_client/http_client.hpp"
#include "platform/native_services.hpp"
#include "realtime/stream_table.hpp"
#include "rpc/body_stash.hpp"
#include "runtime/abort.hpp"
#include "storage/paths.hpp"
#include "storage/store.hpp"
#include "storage/stored_model.hpp"
#include "updater/installed_program.hpp"

namespace tarmel::rpc {

// Cancels that came for a call id no send has yet (the page's cancel overtook its send on
// another connection) are remembered until that send comes, at most this many; so are the ids
// of sends that ended, whose late cancels are not remembered.
inline constexpr std::size_t kRememberedCancels = 256;

// The sends that are running, by the page's call id, so that a cancel can abort them.
class InFlightSends {
 public:
  // Enters the send; a cancel remembered for `call_id` is used up here and aborts `handle`.
  void add(const std::string& call_id, runtime::AbortHandle handle);
  // Removes the entry; gives its handle when there was one.
  std::optional<runtime::AbortHandle> take(const std::string& call_id);
  // The send under `call_id` has ended: removes its entry; a cancel that comes for it later
  // cancels nothing.
  void finish(const std::string& call_id);
  // The page's cancel: aborts the send under `call_id`, or remembers the cancel for the send
  // that is still on its way.
  void cancel(const std::string& call_id);

 private:
  std::mutex mu_;
  std::unordered_map<std::string, runtime::AbortHandle> sends_;
  RememberedIds early_cancels_{kRememberedCancels};
  RememberedIds ended_{kRememberedCancels};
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
  BodyStash bodies;
  // The one HTTP client of the run (its timing tables inside); set at start-up before the
  // server starts and never replaced.
  std::shared_ptr<http_client::HttpClient> http_client;
  // The WebSocket and event-stream sessions by the page's session id.
  realtime::StreamTable streams;
  // The runtime's pool for blocking work (dialogs, user files); set at start-up.
  boost::asio::thread_pool* blocking_pool = nullptr;
  // Clipboard and file dialogs: the window's, or the headless ones that refuse at once.
  std::shared_ptr<platform::NativeServices> native = platform::make_headless_services();
  // The arguments this run was started with (after the program's path); a restart after an
  // update starts the new program with them. Set at start-up before the server starts.
  std::vector<std::string> launch_args;
  // The program's own file as found at start-up: the one an update replaces (none when it
  // could not be learnt). Set at start-up before the server starts.
  std::optional<updater::InstalledProgram> program;

  // How the server stops accepting connections; set once it runs.
  void set_stop_serving(std::function<void()> stop);
  // Before the process ends (window closed, stop signal, restart after an update): stops
  // taking RPC work and takes the store lock for good, so no data file is cut short.
  void prepare_exit();

 private:
  std::mutex exit_mu_;
  std::function<void()> stop_serving_;
};

}  // namespace tarmel::rpc
