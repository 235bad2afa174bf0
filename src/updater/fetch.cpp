/*
 * Runs one GET on an HttpEngine built for that call alone, keeping at most one cached connection,
 * with the updater's user agent and the caller's timeout, headers and body cap. The first address
 * and every redirect target go through url::Url parsing and wire_address, so the text sent is the
 * serialisation that was checked. Redirects are judged by check_redirect with the caller's
 * AddressRule. A failure from building the engine becomes the result's error text, and everything
 * else comes back as the engine's TransferResult.
 */
#include "updater/fetch.hpp"

#include <boost/asio/this_coro.hpp>

#include <exception>
#include <memory>
#include <optional>

#include "http_client/http_engine.hpp"
#include "http_client/status_text.hpp"
#include "model/bootstrap.hpp"

namespace tarmel::updater {

std::string updater_user_agent() {
  return "Tarmel/" + std::string(kAppVersion);
}

std::string wire_address(const url::Url& url) {
  return url.href_without_fragment();
}

Result<std::string> check_redirect(const std::string& target, const AddressRule& allowed) {
  auto parsed = url::Url::parse(target);
  // An empty rule refuses every redirect. A target that does not parse is quoted as it arrived.
  if (!parsed || !allowed || !allowed(*parsed)) {
    return fail("redirect to " + (parsed ? parsed->href() : target) +
                " is not an allowed update address");
  }
  return wire_address(*parsed);
}

boost::asio::awaitable<Result<http_client::TransferResult>> fetch(const url::Url& url,
                                                                  FetchOptions options) {
  http_client::ClientSettings settings;
  settings.user_agent = updater_user_agent();
  settings.total_timeout = options.total_timeout;
  // The engine's default connect timeout stays unless the total is shorter, so connecting never
  // outlasts the whole exchange.
  settings.connect_timeout = std::min(settings.connect_timeout, options.total_timeout);
  settings.max_cached_connections = 1;

  std::optional<http_client::HttpEngine> engine;
  std::string init_error;
  // The engine's constructor may throw; its text is kept and returned as a failure instead of
  // escaping the coroutine.
  try {
    engine.emplace(co_await boost::asio::this_coro::executor, std::move(settings));
  } catch (const std::exception& e) {
    init_error = e.what();
  }
  if (!engine) co_return fail(std::move(init_error));

  http_client::WireRequest request;
  request.method = "GET";
  request.url = wire_address(url);
  request.headers = std::move(options.headers);
  request.max_body_bytes = options.max_body_bytes;
  request.redirect_check = [allowed =
                                std::move(options.redirect_allowed)](const std::string& target) {
    return check_redirect(target, allowed);
  };
  co_return co_await engine->perform(std::move(request));
}

std::string status_with_reason(long code) {
  std::string out = std::to_string(code);
  const std::string_view phrase = http_client::standard_reason_phrase(code);
  if (!phrase.empty()) {
    out += ' ';
    out += phrase;
  }
  return out;
}

}  // namespace tarmel::updater
