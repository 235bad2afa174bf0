#include "http_client/body_text.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string_view>

#include "http_client/body_text_steps.hpp"
#include "json/utf8.hpp"

// GCC 12 reports the inlined release of Asio's coroutine frames as a mismatched
// new/delete pair; both come from Asio's own frame allocator (a known false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace tarmel::http_client {
namespace {

// Lets the runtime run what waits for it; an abort of the task surfaces here.
boost::asio::awaitable<void> yield() {
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

}  // namespace

boost::asio::awaitable<std::optional<std::string>> make_body_text(GrowingBytes bytes,
                                                                  std::size_t bound) {
  const std::string_view view = bytes.view();
  if (view.size() <= kBodyTextStep) {
    // One step: made at once.
    if (json::is_valid_utf8(view)) co_return bytes.take_string();
    if (json::utf8_lossy_size(view) > bound) co_return std::nullopt;
    co_return json::to_utf8_lossy(view);
  }
  BodyTextSteps steps(std::move(bytes), kBodyTextStep);
  while (steps.count_step()) co_await yield();
  if (steps.text_size() > bound) co_return std::nullopt;
  while (steps.make_step()) co_await yield();
  co_return steps.take_text();
}

}  // namespace tarmel::http_client
