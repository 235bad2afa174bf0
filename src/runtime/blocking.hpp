#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace tarmel::runtime {

namespace detail {

struct Unit {};

// Posts `f` to `pool` and completes `handler` on its own executor with (error, result).
// Plain function objects only, no coroutine lambda in between.
template <class R, class Handler, class F>
void post_blocking(boost::asio::thread_pool& pool, Handler handler, F f) {
  auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
  boost::asio::post(
      pool, [handler = std::move(handler), work = std::move(work), f = std::move(f)]() mutable {
        std::exception_ptr error;
        std::optional<R> result;
        try {
          // The function (and what it captured) is gone before the awaiter resumes.
          auto fn = std::move(f);
          result.emplace(fn());
        } catch (...) {
          error = std::current_exception();
        }
        auto ex = work.get_executor();
        boost::asio::dispatch(
            ex, [handler = std::move(handler), error, result = std::move(result)]() mutable {
              std::move(handler)(error, std::move(result));
            });
        work.reset();
      });
}

}  // namespace detail

// Runs the blocking function `f` on `pool` and resumes the awaiting coroutine on its own
// executor with f's result. An exception thrown by `f` is rethrown to the awaiter.
// g++ 12 destroys a temporary twice when a function object with non-trivial captures is
// built inside the co_await expression itself; name it first:
//   auto job = [rows = std::move(rows)] { ... };
//   auto out = co_await run_blocking(pool, std::move(job));
template <class F>
auto run_blocking(boost::asio::thread_pool& pool, F f)
    -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    auto job = [f = std::move(f)]() mutable {
      f();
      return detail::Unit{};
    };
    co_await run_blocking(pool, std::move(job));
  } else {
    auto done = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>,
                                                     void(std::exception_ptr, std::optional<R>)>(
        [&pool](auto handler, F fn) {
          detail::post_blocking<R>(pool, std::move(handler), std::move(fn));
        },
        boost::asio::use_awaitable, std::move(f));
    co_return std::move(*done);
  }
}

}  // namespace tarmel::runtime
