// Working on one request without storing anything: the URL preview and the comparison of
// two environments.
// GCC 12 reports the inlined release of Asio's coroutine frames as a mismatched
// new/delete pair; both come from Asio's own frame allocator (a known false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include <boost/asio/awaitable.hpp>

#include "env/unresolved.hpp"
#include "env/url_build.hpp"
#include "http_client/execute_request.hpp"
#include "rpc/body_readers.hpp"
#include "rpc/json_answer.hpp"
#include "rpc/routes.hpp"
#include "runtime/wait_both.hpp"

namespace tarmel::rpc {
namespace {

// {"resolved_url": text or null, "unresolved_vars": [names]}
Answer preview_answer(const std::optional<std::string>& url,
                      const std::vector<std::string>& names) {
  std::string body;
  json::CompactWriter w(body);
  w.begin_object();
  w.key("resolved_url");
  if (url) {
    w.string(*url);
  } else {
    w.null();
  }
  w.key("unresolved_vars");
  w.begin_array();
  for (const auto& name : names) w.string(name);
  w.end_array();
  w.end_object();
  return json_answer(200, std::move(body));
}

using SideResult = std::optional<Result<ResponseRecord>>;

// One side's send; wrapped in an optional because the parallel wait needs a default value.
boost::asio::awaitable<SideResult> send_side(std::shared_ptr<http_client::HttpClient> client,
                                             ApiRequest request, std::optional<Environment> env) {
  co_return co_await http_client::execute_request(*client, std::move(request), std::move(env));
}

// A side's large body texts go into the answer as pieces, moved out of its record.
void write_side(JsonAnswer& answer, std::string_view key, const std::string& name,
                SideResult& result) {
  answer.begin_object(key);
  if (result && result->ok()) {
    answer.boolean("ok", true)
        .text("name", name)
        .response_taking_bodies("response", result->value());
    result->value() = ResponseRecord{};
  } else {
    answer.boolean("ok", false)
        .text("name", name)
        .text("error", result ? result->error() : "Request cancelled");
  }
  answer.end_object();
}

std::size_t side_room(const SideResult& r) {
  return r && r->ok() ? response_json_room(r->value()) : 1024;
}

}  // namespace

void add_preview_routes(RouteTable& table, const std::shared_ptr<AppState>& state) {
  table.add_quick("POST", "/rpc/preview", [state](std::string_view body) {
    auto req = parse_preview_rpc_req(body);
    if (!req) return invalid_json();
    const std::optional<Environment> active = state->store.active_environment();
    // One lookup table for the address and the scan.
    const env::LookupScope scope(active);
    const env::EnvRef env = scope.ref();
    std::optional<std::string> url;
    if (auto built = env::build_url_with_params(req->request, env); built.ok()) url = built->href();
    return preview_answer(url, env::collect_unresolved_vars(req->request, env));
  });

  table.add_async(
      "POST", "/rpc/compare-envs",
      [state](std::string_view body) -> boost::asio::awaitable<Answer> {
        auto req = parse_compare_envs_rpc(body);
        if (!req) co_return invalid_json();
        storage::NamedEnvironment left = state->store.environment_by_id(req->env_a_id);
        storage::NamedEnvironment right = state->store.environment_by_id(req->env_b_id);
        auto [a, b] = co_await runtime::wait_both(
            send_side(state->http_client, req->request.clone(), std::move(left.environment)),
            send_side(state->http_client, req->request.clone(), std::move(right.environment)));
        JsonAnswer answer;
        answer.reserve(side_room(a) + side_room(b)).boolean("ok", true);
        write_side(answer, "left", left.name, a);
        write_side(answer, "right", right.name, b);
        co_return answer.finish();
      });
}

}  // namespace tarmel::rpc
