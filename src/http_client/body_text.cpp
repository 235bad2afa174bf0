#include "http_client/body_text.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string_view>

#include "json/utf8.hpp"

// GCC 12 reports the inlined release of Asio's coroutine frames as a mismatched
// new/delete pair; both come from Asio's own frame allocator (a known false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace tarmel::http_client {
namespace {

// Where the step that begins at `at` ends: a step ends before a byte that no sequence begun
// earlier can hold (one that is no continuation byte, or the fourth continuation byte in a
// row), so each step decodes as it would within the whole.
std::size_t step_end(std::string_view bytes, std::size_t at) {
  std::size_t stop = std::min(at + kBodyTextStep, bytes.size());
  for (int k = 0;
       k < 3 && stop < bytes.size() && (static_cast<unsigned char>(bytes[stop]) & 0xC0) == 0x80;
       ++k)
    ++stop;
  return stop;
}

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

  // Validity, not length, says whether the bytes pass as they are: a character cut after three
  // of its four bytes is replaced by three bytes.
  bool valid = true;
  std::size_t size = 0;
  for (std::size_t at = 0; at < view.size();) {
    const std::size_t stop = step_end(view, at);
    const std::string_view step = view.substr(at, stop - at);
    if (json::valid_utf8_prefix(step) == step.size()) {
      size += step.size();
    } else {
      valid = false;
      size += json::utf8_lossy_size(step);
    }
    at = stop;
    co_await yield();
  }
  if (size > bound) co_return std::nullopt;

  std::string text;
  reserve_large(text, size);
  for (std::size_t at = 0; at < view.size();) {
    const std::size_t stop = step_end(view, at);
    const std::string_view step = view.substr(at, stop - at);
    if (valid) {
      text.append(step);
    } else {
      json::append_utf8_lossy(text, step);
    }
    at = stop;
    bytes.release_before(at);
    co_await yield();
  }
  bytes.clear();
  co_return text;
}

}  // namespace tarmel::http_client
