#include "http_client/http_client.hpp"

namespace tarmel::http_client {

HttpClient::HttpClient(boost::asio::any_io_executor executor,
                       boost::asio::thread_pool& blocking_pool, ClientSettings settings)
    : timings_(std::make_shared<TimingTables>()),
      blocking_pool_(blocking_pool),
      engine_(std::move(executor), std::move(settings)) {}

boost::asio::awaitable<TransferResult> HttpClient::exchange(WireRequest request, std::string host) {
  std::string key = host_key(host);
  TransferResult result = co_await engine_.perform(std::move(request));
  record_timings(*timings_, key, timing_records_of(result));
  co_return result;
}

}  // namespace tarmel::http_client
