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

boost::asio::awaitable<Result<http_client::TransferResult>> fetch(std::string url,
                                                                  FetchOptions options) {
  http_client::ClientSettings settings;
  settings.user_agent = updater_user_agent();
  settings.total_timeout = options.total_timeout;
  settings.connect_timeout = std::min(settings.connect_timeout, options.total_timeout);
  settings.max_cached_connections = 1;

  std::optional<http_client::HttpEngine> engine;
  std::string init_error;
  try {
    engine.emplace(co_await boost::asio::this_coro::executor, std::move(settings));
  } catch (const std::exception& e) {
    init_error = e.what();
  }
  if (!engine) co_return fail(std::move(init_error));

  http_client::WireRequest request;
  request.method = "GET";
  request.url = std::move(url);
  request.headers = std::move(options.headers);
  request.max_body_bytes = options.max_body_bytes;
  request.expected_body_bytes = options.expected_body_bytes;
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
