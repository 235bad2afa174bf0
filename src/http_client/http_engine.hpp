#pragma once
// The shared HTTP engine: one libcurl multi handle driven by an Asio executor (socket and
// timer events, no thread per request) and one connection cache for every exchange.
//
//   HttpEngine engine(io.get_executor());
//   TransferResult r = co_await engine.perform(request);
//
// Abort: cancel the awaiting operation through Asio's per-operation cancellation (any
// cancellation type, e.g. a cancellation_signal bound to the task running the coroutine).
// The transfer is removed from libcurl at once and the result has status `cancelled`.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

#include "http_client/body_sink.hpp"
#include "http_client/client_settings.hpp"
#include "http_client/transfer_result.hpp"
#include "http_client/wire_request.hpp"

namespace tarmel::http_client {

namespace detail {
class EngineCore;
}

using PerformHandler = boost::asio::any_completion_handler<void(TransferResult)>;

class HttpEngine {
 public:
  explicit HttpEngine(boost::asio::any_io_executor executor, ClientSettings settings = {});
  // Aborts the exchanges still in flight; their callers get `cancelled`.
  ~HttpEngine();
  HttpEngine(const HttpEngine&) = delete;
  HttpEngine& operator=(const HttpEngine&) = delete;

  // Sends one request and reads the whole answer, its body as it came on the wire (still in its
  // Content-Encoding: decode_answer undoes that in the caller's task). Never throws for network
  // failures: they come back in the result's status.
  template <class CompletionToken>
  auto async_perform(WireRequest request, CompletionToken&& token) {
    return boost::asio::async_initiate<CompletionToken, void(TransferResult)>(
        [this](PerformHandler handler, WireRequest req) {
          start(std::move(req), nullptr, std::move(handler));
        },
        token, std::move(request));
  }

  // The same, and the body decoded in the awaiting task (decode_answer, within the request's
  // max_body_bytes).
  boost::asio::awaitable<TransferResult> perform(WireRequest request);

  // The same as async_perform, with the head and the wire bytes of the body handed to `sink` as
  // they arrive; the result then carries no body.
  template <class CompletionToken>
  auto async_perform_streaming(WireRequest request, std::shared_ptr<BodySink> sink,
                               CompletionToken&& token) {
    return boost::asio::async_initiate<CompletionToken, void(TransferResult)>(
        [this](PerformHandler handler, WireRequest req, std::shared_ptr<BodySink> s) {
          start(std::move(req), std::move(s), std::move(handler));
        },
        token, std::move(request), std::move(sink));
  }

  const ClientSettings& settings() const;

 private:
  void start(WireRequest request, std::shared_ptr<BodySink> sink, PerformHandler handler);
  std::shared_ptr<detail::EngineCore> core_;
};

}  // namespace tarmel::http_client
