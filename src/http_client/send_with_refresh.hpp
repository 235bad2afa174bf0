#pragma once
// One send as the interface asks for it: the request, kept authorised by its refresh request
// (run first when variables are still missing, or after a 401), then its own extractors.
//
// The stored model is reached only through SendServices, so the send runs against the real
// store in the program and against a small stand-in in tests.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "http_client/http_client.hpp"
#include "model/collection.hpp"
#include "model/request.hpp"
#include "model/response.hpp"

namespace tarmel::http_client {

// What the send needs of the stored model. Each call is one short step; none waits.
class SendServices {
 public:
  virtual ~SendServices() = default;

  virtual HttpClient& client() = 0;
  // A copy of the first saved request with this id (collections in order, then each
  // collection's requests in order), or none.
  virtual std::optional<ApiRequest> find_saved_request(const Uuid& id) = 0;
  // A copy of the active environment, or none.
  virtual std::optional<Environment> active_environment() = 0;

  // Writes the matches into the active environment (choosing or making one) and saves it;
  // gives the previews of what was written. A failed save is the implementation's to keep
  // and report: the send goes on.
  virtual std::vector<ExtractedVar> upsert_env_vars(const std::vector<ExtractorMatch>& matches) = 0;
  // Adds a history entry for a refresh exchange (saved like the above).
  virtual void push_history_entry(const ApiRequest& request, const ResponseRecord& response) = 0;
  // Whether the send was cancelled: work that holds its thread a while (reading a large body
  // for extractors) asks and stops.
  virtual bool cancelled() { return false; }

  // The send's last step: unless the send was cancelled, writes the matches of the request's
  // own extractors (when there are any) and gives their previews. None when cancelled:
  // nothing was written. From here on the send is finished: a cancel that comes later is
  // answered with what it did.
  std::optional<std::vector<ExtractedVar>> finish(const std::vector<ExtractorMatch>& matches);
  bool finished() const { return finished_; }

 private:
  bool finished_ = false;
};

// The failure a send gives when it was cancelled before its last step.
inline constexpr std::string_view kCancelledText = "Request cancelled";

struct SendOutcome {
  ResponseRecord response;                   // the final response
  std::vector<ExtractedVar> extracted;       // every variable written during the send, in order
  std::optional<std::string> refreshed_via;  // "{method} {name}" of the accepted refresh
};

// Runs the send. Failures are the send pipeline's texts; environment writes and refresh
// history entries made before a failure (or an abort) stay.
boost::asio::awaitable<Result<SendOutcome>> send_with_auth_refresh(
    std::shared_ptr<SendServices> services, ApiRequest request);

}  // namespace tarmel::http_client
