#include "http_client/send_with_refresh.hpp"

#include <atomic>
#include <memory>

#include "env/extractors.hpp"
#include "env/unresolved.hpp"
#include "http_client/execute_request.hpp"
#include "model/request_json.hpp"
#include "runtime/blocking.hpp"

// GCC 12 reports the inlined release of Asio's coroutine frames as a mismatched
// new/delete pair; both come from Asio's own frame allocator (a known false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace tarmel::http_client {
namespace {

// Bodies up to this size are read by the extractors in the send's task itself.
constexpr std::size_t kExtractInTaskUpTo = 256 * 1024;

// Runs the rules on a response. A large body is read on the blocking pool (the response goes
// with the job and comes back), in a wait that an abort of the send ends at once; the job then
// stops within one cancel stride at its look at the flag it owns, so it does not read on for
// nobody.
boost::asio::awaitable<std::vector<ExtractorMatch>> run_extractors(
    SendServices& services, const std::vector<ResponseExtractor>& rules, ResponseRecord& response) {
  if (response.body_raw.size() <= kExtractInTaskUpTo) {
    co_return env::apply_response_extractors(rules, response,
                                             [&services] { return services.cancelled(); });
  }
  auto held = std::make_shared<ResponseRecord>(std::move(response));
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto job = [rules, held, stop] {
    return env::apply_response_extractors(rules, *held,
                                          [stop] { return stop->load(std::memory_order_relaxed); });
  };
  struct StopOnExit {
    std::shared_ptr<std::atomic<bool>> flag;
    ~StopOnExit() { flag->store(true, std::memory_order_relaxed); }
  } stop_on_exit{stop};
  std::vector<ExtractorMatch> matches =
      co_await runtime::run_blocking_cancellable(services.client().blocking_pool(), std::move(job));
  response = std::move(*held);
  co_return matches;
}

std::string refresh_label(const ApiRequest& refresh) {
  std::string label(http_method_name(refresh.method));
  label += ' ';
  label += refresh.name;
  return label;
}

bool accepted_after_401(std::uint16_t status) {
  return status >= 200 && status <= 399;
}

enum class Trigger { preflight, after_401 };

// One refresh exchange. True when its answer was accepted (extractors applied, history
// entry added, label set).
boost::asio::awaitable<bool> run_refresh(SendServices& services, const ApiRequest& refresh,
                                         Trigger trigger, SendOutcome& out) {
  Result<ResponseRecord> answer =
      co_await execute_request(services.client(), refresh, services.active_environment());
  if (!answer.ok()) co_return false;
  if (trigger == Trigger::after_401 && !accepted_after_401(answer->status)) co_return false;
  const std::vector<ExtractorMatch> matches =
      co_await run_extractors(services, refresh.extractors, *answer);
  // Nothing is written once the send is cancelled (its task ends at its next wait).
  if (services.cancelled()) co_return false;
  if (!matches.empty()) {
    for (auto& v : services.upsert_env_vars(matches)) out.extracted.push_back(std::move(v));
  }
  services.push_history_entry(refresh, *answer);
  out.refreshed_via = refresh_label(refresh);
  co_return true;
}

}  // namespace

std::optional<std::vector<ExtractedVar>> SendServices::finish(
    const std::vector<ExtractorMatch>& matches) {
  if (cancelled()) return std::nullopt;
  finished_ = true;
  if (matches.empty()) return std::vector<ExtractedVar>{};
  return upsert_env_vars(matches);
}

boost::asio::awaitable<Result<SendOutcome>> send_with_auth_refresh(
    std::shared_ptr<SendServices> services, ApiRequest request) {
  SendOutcome out;

  std::optional<ApiRequest> refresh;
  if (request.on_401_refresh_request_id && *request.on_401_refresh_request_id != request.id) {
    refresh = services->find_saved_request(*request.on_401_refresh_request_id);
  }

  if (refresh && env::request_has_unresolved_vars(request, services->active_environment())) {
    // Any answer is taken; a refresh that got none leaves no trace.
    (void)co_await run_refresh(*services, *refresh, Trigger::preflight, out);
  }

  Result<ResponseRecord> answer =
      co_await execute_request(services->client(), request, services->active_environment());
  if (!answer.ok()) {
    Result<SendOutcome> failed = fail(answer.error());
    co_return failed;
  }

  if (answer->status == 401 && !out.refreshed_via && refresh &&
      co_await run_refresh(*services, *refresh, Trigger::after_401, out)) {
    answer = co_await execute_request(services->client(), request, services->active_environment());
    if (!answer.ok()) {
      Result<SendOutcome> failed = fail(answer.error());
      co_return failed;
    }
  }

  // The environment write is the send's last step, made only when no cancel came before it.
  const std::vector<ExtractorMatch> matches =
      co_await run_extractors(*services, request.extractors, *answer);
  std::optional<std::vector<ExtractedVar>> written = services->finish(matches);
  if (!written) {
    Result<SendOutcome> cancelled = fail(std::string(kCancelledText));
    co_return cancelled;
  }
  for (auto& v : *written) out.extracted.push_back(std::move(v));
  out.response = std::move(answer.value());
  Result<SendOutcome> done = std::move(out);
  co_return done;
}

}  // namespace tarmel::http_client
