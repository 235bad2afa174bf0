#pragma once
// The one shared HTTP client of the program: the engine (one connection cache), the two
// timing tables every new connection writes to, and the pool that attachment files are
// read on. Sends, stream requests and downloads all go through exchange().

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <string>

#include "http_client/client_settings.hpp"
#include "http_client/http_engine.hpp"
#include "http_client/timing_tables.hpp"

namespace tarmel::http_client {

class HttpClient {
 public:
  HttpClient(boost::asio::any_io_executor executor, boost::asio::thread_pool& blocking_pool,
             ClientSettings settings = {});

  // One exchange, its body decoded in the calling task (decode_answer); its new lookup and
  // connection (if any) are written to the timing tables under `host` (the request URL's host).
  boost::asio::awaitable<TransferResult> exchange(WireRequest request, std::string host);
  // The same with the answer handed to `sink` as it arrives, not decoded (see BodySink).
  boost::asio::awaitable<TransferResult> exchange_streaming(WireRequest request, std::string host,
                                                            std::shared_ptr<BodySink> sink);

  HttpEngine& engine() { return engine_; }
  // The runtime's executor the client was built on (tasks that use the client run there).
  const boost::asio::any_io_executor& executor() const { return executor_; }
  TimingTables& timings() { return *timings_; }
  const std::shared_ptr<TimingTables>& shared_timings() const { return timings_; }
  boost::asio::thread_pool& blocking_pool() { return blocking_pool_; }

 private:
  boost::asio::any_io_executor executor_;
  std::shared_ptr<TimingTables> timings_;
  boost::asio::thread_pool& blocking_pool_;
  HttpEngine engine_;
};

}  // namespace tarmel::http_client
