#include "http_client/http_engine.hpp"

#include "http_client/answer_decoding.hpp"
#include "http_client/detail/engine_core.hpp"

// GCC 12 reports the inlined release of Asio's coroutine frames as a mismatched
// new/delete pair; both come from Asio's own frame allocator (a known false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace tarmel::http_client {

HttpEngine::HttpEngine(boost::asio::any_io_executor executor, ClientSettings settings)
    : core_(std::make_shared<detail::EngineCore>(std::move(executor), std::move(settings))) {}

HttpEngine::~HttpEngine() {
  core_->abort_all();
}

boost::asio::awaitable<TransferResult> HttpEngine::perform(WireRequest request) {
  const std::optional<std::size_t> bound = request.max_body_bytes;
  TransferResult result = co_await async_perform(std::move(request), boost::asio::use_awaitable);
  if (needs_decoding(result)) co_await decode_answer(result, bound);
  co_return result;
}

const ClientSettings& HttpEngine::settings() const {
  return core_->settings();
}

void HttpEngine::start(WireRequest request, std::shared_ptr<BodySink> sink,
                       PerformHandler handler) {
  core_->start(std::move(request), std::move(sink), std::move(handler));
}

}  // namespace tarmel::http_client
