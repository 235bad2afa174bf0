#pragma once
// Work a route runs for the page that the page can cancel the way it cancels a send (through
// /rpc/cancel with the call id it chose), and that ends by itself after a time limit.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "rpc/app_state.hpp"
#include "runtime/abort.hpp"

namespace tarmel::rpc {

template <class T>
struct CancellableEnd {
  std::optional<T> value;  // the work's result, when it came to its end
  bool timed_out = false;  // else: none when the page cancelled it
};

// Runs `work` as a task that a cancel under `call_id` (when there is one) aborts, and that the
// limit aborts after `limit`. A cancel that came before the work was entered is kept for it.
template <class T>
boost::asio::awaitable<CancellableEnd<T>> run_cancellable(AppState& state,
                                                          std::optional<std::string> call_id,
                                                          std::chrono::milliseconds limit,
                                                          boost::asio::awaitable<T> work) {
  runtime::AbortHandle handle;
  if (call_id) state.in_flight.add(*call_id, handle);
  auto timed_out = std::make_shared<std::atomic<bool>>(false);
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  timer.async_wait([handle, timed_out](const boost::system::error_code& ec) {
    if (ec) return;
    timed_out->store(true);
    handle.abort();
  });
  // A task's result must have a default value: the work's is given as an optional.
  auto optional_of = [](boost::asio::awaitable<T> w) -> boost::asio::awaitable<std::optional<T>> {
    co_return co_await std::move(w);
  };
  CancellableEnd<T> end;
  try {
    if (std::optional<std::optional<T>> got =
            co_await runtime::run_abortable(handle, optional_of(std::move(work))))
      end.value = std::move(*got);
  } catch (...) {
    timer.cancel();
    if (call_id) state.in_flight.finish(*call_id);
    throw;
  }
  timer.cancel();
  if (call_id) state.in_flight.finish(*call_id);
  end.timed_out = !end.value && timed_out->load();
  co_return end;
}

}  // namespace tarmel::rpc
