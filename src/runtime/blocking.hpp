#pragma once

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <boost/system/system_error.hpp>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace tarmel::runtime {

namespace detail {

struct Unit {};

// What a job gave: its result, or the exception it threw.
template <class R>
struct JobOutcome {
  std::exception_ptr error;
  std::optional<R> result;
};

// Runs `f` and lets it go (with what it captured) before the outcome is handed on.
template <class R, class F>
JobOutcome<R> run_job(F& f) {
  JobOutcome<R> out;
  try {
    auto fn = std::move(f);
    out.result.emplace(fn());
  } catch (...) {
    out.error = std::current_exception();
  }
  return out;
}

// Posts `f` to `pool` and completes `handler` on its own executor with (error, result).
// Plain function objects only, no coroutine lambda in between.
template <class R, class Handler, class F>
void post_blocking(boost::asio::thread_pool& pool, Handler handler, F f) {
  auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
  boost::asio::post(
      pool, [handler = std::move(handler), work = std::move(work), f = std::move(f)]() mutable {
        // The function (and what it captured) is gone before the awaiter resumes.
        JobOutcome<R> out = run_job<R>(f);
        auto ex = work.get_executor();
        boost::asio::dispatch(ex, [handler = std::move(handler), out = std::move(out)]() mutable {
          std::move(handler)(out.error, std::move(out.result));
        });
        work.reset();
      });
}

// A wait for a pool job that either the job or a cancellation ends, whichever comes first.
template <class Handler>
class CancellableWait {
 public:
  explicit CancellableWait(Handler handler) : handler_(std::move(handler)) {}
  // The handler while nobody has taken it yet.
  std::optional<Handler> take() {
    std::lock_guard lock(mutex_);
    if (!handler_) return std::nullopt;
    std::optional<Handler> out(std::move(*handler_));
    handler_.reset();
    return out;
  }

 private:
  std::mutex mutex_;
  std::optional<Handler> handler_;
};

template <class R, class Handler, class F>
void post_blocking_cancellable(boost::asio::thread_pool& pool, Handler handler, F f) {
  using Wait = CancellableWait<Handler>;
  auto slot = boost::asio::get_associated_cancellation_slot(handler);
  auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
  auto wait = std::make_shared<Wait>(std::move(handler));
  // Completes the wait on the awaiter's executor, never inside the call that ended it (the
  // emit of a cancellation, or the job's thread); the second ending finds nothing to do.
  auto finish = [wait, ex = work.get_executor()](std::exception_ptr error,
                                                 std::optional<R> result) {
    boost::asio::post(ex, [wait, error, result = std::move(result)]() mutable {
      std::optional<Handler> h = wait->take();
      if (!h) return;
      boost::asio::get_associated_cancellation_slot(*h).clear();
      std::move (*h)(error, std::move(result));
    });
  };
  if (slot.is_connected()) {
    slot.assign([finish](boost::asio::cancellation_type) {
      finish(std::make_exception_ptr(
                 boost::system::system_error(boost::asio::error::operation_aborted)),
             std::nullopt);
    });
  }
  boost::asio::post(pool, [finish, work = std::move(work), f = std::move(f)]() mutable {
    JobOutcome<R> out = run_job<R>(f);
    finish(out.error, std::move(out.result));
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

// The same, for work that the awaiting task must be able to leave: when the task is cancelled
// (an abort), the wait ends at once with operation_aborted, while `f` runs on to its end on the
// pool and its result is dropped there. `f` must therefore own everything it touches.
template <class F>
auto run_blocking_cancellable(boost::asio::thread_pool& pool, F f)
    -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  static_assert(!std::is_void_v<R>, "give the job a result");
  auto done = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>,
                                                   void(std::exception_ptr, std::optional<R>)>(
      [&pool](auto handler, F fn) {
        detail::post_blocking_cancellable<R>(pool, std::move(handler), std::move(fn));
      },
      boost::asio::use_awaitable, std::move(f));
  co_return std::move(*done);
}

}  // namespace tarmel::runtime
