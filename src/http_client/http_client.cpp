#include "http_client/http_client.hpp"

namespace tarmel::http_client {

HttpClient::HttpClient(boost::asio::any_io_executor executor,
                       boost::asio::thread_pool& blocking_pool, ClientSettings settings)
    : executor_(executor),
      timings_(std::make_shared<TimingTables>()),
      blocking_pool_(blocking_pool),
      engine_(std::move(executor), std::move(settings)) {}

boost::asio::awaitable<TransferResult> HttpClient::exchange(WireRequest request, std::string host) {
  co_return co_await exchange_streaming(std::move(request), std::move(host), nullptr);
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
