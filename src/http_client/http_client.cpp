#include "http_client/http_client.hpp"

#include "http_client/answer_decoding.hpp"

// GCC 12 reports the inlined release of Asio's coroutine frames as a mismatched
// new/delete pair; both come from Asio's own frame allocator (a known false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace tarmel::http_client {

HttpClient::HttpClient(boost::asio::any_io_executor executor,
                       boost::asio::thread_pool& blocking_pool, ClientSettings settings)
    : executor_(executor),
      timings_(std::make_shared<TimingTables>()),
      blocking_pool_(blocking_pool),
      engine_(std::move(executor), std::move(settings)) {}

boost::asio::awaitable<TransferResult> HttpClient::exchange(WireRequest request, std::string host) {
  const std::optional<std::size_t> bound = request.max_body_bytes;
  TransferResult result = co_await exchange_streaming(std::move(request), std::move(host), nullptr);
  // Decoding grows with the body: it runs here, in the caller's task, never on the engine.
  if (needs_decoding(result)) co_await decode_answer(result, bound);
  co_return result;
}

boost::asio::awaitable<TransferResult> HttpClient::exchange_streaming(
    WireRequest request, std::string host, std::shared_ptr<BodySink> sink) {
  std::string key = host_key(host);
  TransferResult result = co_await engine_.async_perform_streaming(
      std::move(request), std::move(sink), boost::asio::use_awaitable);
  record_timings(*timings_, key, timing_records_of(result));
  co_return result;
}

}  // namespace tarmel::http_client
