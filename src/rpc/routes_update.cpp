// Checking for an update and installing one.
#include <boost/asio/awaitable.hpp>

#include "json/write.hpp"
#include "model/update_json.hpp"
#include "rpc/body_readers.hpp"
#include "rpc/json_answer.hpp"
#include "rpc/routes.hpp"
#include "updater/check.hpp"
#include "updater/install.hpp"
#include "updater/update_source.hpp"
#include "url/url.hpp"

// GCC 12 reports the inlined release of Asio's coroutine frames as a mismatched
// new/delete pair; both come from Asio's own frame allocator (a known false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace tarmel::rpc {
namespace {

Answer not_ok(const std::string& error) {
  return JsonAnswer().boolean("ok", false).text("error", error).finish();
}

// The host the manifest is fetched from (TARMEL_UPDATE_URL or the built-in address), which the
// update dialog names; empty when the address is not a URL.
std::string manifest_host() {
  auto parsed = url::Url::parse(updater::manifest_url(updater::update_url_override()));
  return parsed ? parsed->host() : std::string();
}

}  // namespace

void add_update_routes(RouteTable& table, const std::shared_ptr<AppState>& state) {
  table.add_async("GET", "/rpc/update/check",
                  [](std::string_view) -> boost::asio::awaitable<Answer> {
                    auto result = co_await updater::check_for_update();
                    if (!result) co_return not_ok(result.error());
                    std::string body;
                    json::CompactWriter w(body);
                    w.begin_object();
                    w.bool_field("ok", true);
                    w.key("info");
                    w.value(update_info_to_json(*result));
                    w.string_field("manifest_host", manifest_host());
                    w.end_object();
                    co_return json_answer(200, std::move(body));
                  });

  table.add_async(
      "POST", "/rpc/update/install",
      [state](std::string_view body) -> boost::asio::awaitable<Answer> {
        auto req = parse_install_update_req(body);
        if (!req) co_return invalid_json_not_ok();
        updater::InstallRequest request{req->version, req->download_url, req->sha256,
                                        req->size_bytes};
        updater::RestartPlan restart{[state] { state->prepare_exit(); }, state->launch_args};
        auto outcome = co_await updater::install_update(std::move(request),
                                                        state->http_client->blocking_pool(),
                                                        state->program, std::move(restart));
        if (!outcome) co_return not_ok(outcome.error());
        JsonAnswer answer;
        answer.boolean("ok", outcome->ok)
            .text("mode", outcome->mode)
            .text("message", outcome->message);
        if (outcome->installer_path) {
          answer.text("installer_path", *outcome->installer_path);
        } else {
          answer.null("installer_path");
        }
        co_return answer.finish();
      });
}

}  // namespace tarmel::rpc
