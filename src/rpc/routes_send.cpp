// Sending a request and cancelling a running send.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdio>
#include <optional>
#include <utility>

#include "http_client/send_with_refresh.hpp"
#include "json/write.hpp"
#include "rpc/body_readers.hpp"
#include "rpc/json_answer.hpp"
#include "rpc/routes.hpp"
#include "rpc/send_route.hpp"
#include "rpc/send_services.hpp"
#include "rpc/websocket_download.hpp"
#include "runtime/abort.hpp"
#include "runtime/blocking.hpp"
#include "runtime/wait_both.hpp"

// GCC 12 reports the inlined release of Asio's coroutine frames as a mismatched
// new/delete pair; both come from Asio's own frame allocator (a known false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace tarmel::rpc {
namespace {

using http_client::SendOutcome;

using Outcome = std::optional<Result<SendOutcome>>;

// The send task. Its outcome goes into `produced` when it came before any abort, or when the
// send had made its last step (the environment write) before the abort: an exchange cut short
// by the abort ends in a failure that is not the send's outcome, while a send that wrote what
// it found is answered with it whenever the cancel came.
boost::asio::awaitable<bool> run_send(SendRunner run, std::shared_ptr<StoreSendServices> services,
                                      ApiRequest request, runtime::AbortHandle handle,
                                      std::shared_ptr<Outcome> produced) {
  Result<SendOutcome> outcome = co_await run(services, std::move(request));
  if (!handle.is_aborted() || services->finished()) produced->emplace(std::move(outcome));
  co_return true;
}

Answer cancelled_answer() {
  return JsonAnswer()
      .boolean("ok", false)
      .boolean("cancelled", true)
      .text("error", "Request cancelled")
      .finish();
}

// Bodies from this size on go apart from the answer when the page asks for it.
constexpr std::size_t kBodyApartFrom = 512 * 1024;

// Lets a kept body go once its time has passed, unless its caller took it before.
boost::asio::awaitable<void> let_body_go_when_due(std::weak_ptr<AppState> weak, std::string ref,
                                                  BodyStash::Clock::time_point until) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    timer.expires_at(until);
    boost::system::error_code ec;
    co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    std::shared_ptr<AppState> state = weak.lock();
    if (!state) co_return;
    std::optional<BodyStash::Clock::time_point> later = state->bodies.expire(ref);
    if (!later) co_return;
    until = *later;
  }
}

// Bodies from this size on are measured as JSON strings in parts at once.
constexpr std::size_t kMeasureInPartsFrom = 8u << 20;

// The size of `text` as a JSON string (json::string_size), its four quarters counted at once on
// the pool: the answer's length is known before it is written, and a body of 100 MB is not
// walked end to end a second time on one thread. An escape depends on its byte alone, so the
// quarters' sums are the whole's.
boost::asio::awaitable<std::size_t> json_string_size_in_parts(boost::asio::thread_pool& pool,
                                                              std::string_view text) {
  const std::size_t quarter = text.size() / 4;
  auto extra = [](std::string_view part) { return json::string_size(part) - 2 - part.size(); };
  auto part = [&](int k) {
    const std::size_t from = quarter * static_cast<std::size_t>(k);
    return text.substr(from, k == 3 ? std::string_view::npos : quarter);
  };
  auto count = [&pool, extra](std::string_view p) -> boost::asio::awaitable<std::size_t> {
    auto job = [extra, p] { return extra(p); };
    co_return co_await runtime::run_blocking(pool, std::move(job));
  };
  auto [front, back] =
      co_await runtime::wait_both(runtime::wait_both(count(part(0)), count(part(1))),
                                  runtime::wait_both(count(part(2)), count(part(3))));
  co_return text.size() + 2 + front.first + front.second + back.first + back.second;
}

// `save_error`: the first file the send itself could not write. `body_ref`: where the body
// kept apart is fetched (its body_raw is empty then). `raw_string_size`: body_raw's size as a
// JSON string when measured already, else 0.
Answer success_answer(AppState& state, const SendRpcReq& req, SendOutcome& outcome,
                      std::optional<std::string> body_ref, storage::SaveError save_error,
                      std::size_t raw_string_size) {
  const ApiRequest& request = req.request;
  storage::HistoryJsonResult history =
      state.store.push_history_entry_json(request, &outcome.response);
  storage::EnvironmentsResult envs = state.store.read_model([](const storage::StoredModel& m) {
    return storage::EnvironmentsResult{m.environments, m.workspace.active_env_id, std::nullopt};
  });
  storage::keep_first(save_error, std::move(history.save_error));

  // Large body texts go into the answer as they are, escaped while the answer is written.
  JsonAnswer answer;
  answer.reserve(response_json_room(outcome.response) + history.history_json.size())
      .boolean("ok", true)
      .response_taking_bodies("response", outcome.response, raw_string_size);
  if (body_ref) answer.text("body_ref", *body_ref);
  // The body texts are in the answer now; let them go before the lists are written.
  outcome.response = ResponseRecord{};
  answer.history_json(history.history_json)
      .environments(envs.environments)
      .optional_uuid("active_env_id", envs.active_env_id)
      .extracted_vars(outcome.extracted);
  if (outcome.refreshed_via) {
    answer.text("refreshed_via", *outcome.refreshed_via);
  } else {
    answer.null("refreshed_via");
  }
  return answer.save_error(save_error).finish();
}

Answer failure_answer(AppState& state, const ApiRequest& request, const std::string& error,
                      storage::SaveError save_error) {
  storage::HistoryJsonResult history = state.store.push_history_entry_json(request, nullptr);
  storage::keep_first(save_error, std::move(history.save_error));
  return JsonAnswer()
      .boolean("ok", false)
      .text("error", error)
      .history_json(history.history_json)
      .save_error(save_error)
      .finish();
}

}  // namespace

boost::asio::awaitable<Answer> answer_send(std::shared_ptr<AppState> state, std::string_view body,
                                           SendRunner run) {
  auto req = parse_send_rpc_req(body);
  if (!req) co_return invalid_json();

  // Registered before the task starts, so a cancel can never miss a send that runs.
  runtime::AbortHandle handle;
  state->in_flight.add(req->call_id, handle);
  auto services = std::make_shared<StoreSendServices>(state, handle);
  auto produced = std::make_shared<Outcome>();
  std::optional<std::string> fault;
  try {
    (void)co_await runtime::run_abortable(
        handle, run_send(std::move(run), services, req->request.clone(), handle, produced));
  } catch (const std::exception& e) {
    // A fault inside the send is a failed send, not a cancel (unless a cancel came first).
    produced->reset();
    if (!handle.is_aborted()) fault = e.what();
  }
  Outcome& outcome = *produced;
  state->in_flight.finish(req->call_id);

  if (fault) {
    std::fprintf(stderr, "tarmel: send failed: %s\n", fault->c_str());
    co_return failure_answer(*state, req->request, *fault, services->save_error());
  }
  if (!outcome) co_return cancelled_answer();
  if (!outcome->ok()) {
    co_return failure_answer(*state, req->request, outcome->error(), services->save_error());
  }
  // A large body goes apart when the page asks: the answer says where to fetch it. When the
  // bodies waiting for their callers leave no room for it, the send fails with that text
  // (nothing waiting is let go for it).
  SendOutcome& done = outcome->value();
  std::optional<std::string> body_ref;
  if (req->body_apart && done.response.body_raw.size() >= kBodyApartFrom) {
    Result<BodyStash::Kept> kept =
        state->bodies.put(std::exchange(done.response.body_raw, std::string{}));
    if (!kept.ok()) {
      done = SendOutcome{};
      co_return failure_answer(*state, req->request, kept.error(), services->save_error());
    }
    body_ref = kept->ref;
    // The wait runs on the runtime, not on the connection's loop.
    boost::asio::any_io_executor runtime = state->http_client
                                               ? state->http_client->executor()
                                               : co_await boost::asio::this_coro::executor;
    boost::asio::co_spawn(runtime, let_body_go_when_due(state, kept->ref, kept->until),
                          boost::asio::detached);
  }
  std::size_t raw_string_size = 0;
  if (done.response.body_raw.size() >= kMeasureInPartsFrom && state->blocking_pool != nullptr) {
    raw_string_size =
        co_await json_string_size_in_parts(*state->blocking_pool, done.response.body_raw);
  }
  co_return success_answer(*state, *req, done, std::move(body_ref), services->save_error(),
                           raw_string_size);
}

void add_send_routes(RouteTable& table, const std::shared_ptr<AppState>& state) {
  table.add_async(
      "POST", "/rpc/send", [state](std::string_view body) -> boost::asio::awaitable<Answer> {
        return answer_send(
            state, body, [](std::shared_ptr<StoreSendServices> services, ApiRequest request) {
              return http_client::send_with_auth_refresh(std::move(services), std::move(request));
            });
      });

  // A body kept apart by a send, as plain text; each is handed out once, and "Response body
  // not found" once it was taken or its time passed.
  table.add("POST", "/rpc/response-body", [state](std::string_view body) {
    auto req = parse_response_body_rpc(body);
    if (!req) return invalid_json();
    BodyStash::Text text = state->bodies.take(req->ref);
    if (!text) return error_answer(404, "Response body not found");
    Answer answer{200, {}, kBodyContentType};
    answer.more.push_back(AnswerPiece::shared(std::move(text), true));
    return answer;
  });
  // The same, for the page: over a WebSocket, the reference in the query. Taken as the
  // download begins, as above: a reader that goes away (the socket closed, the tab or the
  // page gone) lets the body go with its download.
  table.add_download("/rpc/response-body",
                     [state](std::string_view path) -> Result<std::shared_ptr<const std::string>> {
                       auto ref = query_parameter(path, "ref");
                       BodyStash::Text text = ref ? state->bodies.take(*ref) : nullptr;
                       if (!text) return fail("Response body not found");
                       return text;
                     });

  // Always {"ok":true}: an unreadable body cancels nothing; a cancel for a call id with no send
  // yet is remembered for that send.
  table.add("POST", "/rpc/cancel", [state](std::string_view body) {
    if (auto req = parse_cancel_rpc_req(body)) state->in_flight.cancel(req->call_id);
    return ok_true();
  });
}

}  // namespace tarmel::rpc
