#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tarmel::runtime {

namespace detail {
struct AbortState {
  std::mutex mutex;
  bool aborted = false;
  // Set by the task when it starts on its strand: from then on the signal's slot holds the
  // task's cancellation handler, and an abort may emit it.
  bool started = false;
  std::optional<boost::asio::strand<boost::asio::any_io_executor>> strand;
  boost::asio::cancellation_signal signal;  // emitted only on `strand`
};
}  // namespace detail

// A shareable, thread-safe handle that aborts one task. The abort takes effect at the
// task's next suspension point (the pending operation there is cancelled); an abort
// before the task starts means it never runs. One handle serves one task.
class AbortHandle {
 public:
  AbortHandle() : state_(std::make_shared<detail::AbortState>()) {}

  void abort() const;
  bool is_aborted() const;

 private:
  template <class T>
  friend boost::asio::awaitable<std::optional<T>> run_abortable(AbortHandle,
                                                                boost::asio::awaitable<T>);
  friend boost::asio::awaitable<bool> run_abortable(AbortHandle, boost::asio::awaitable<void>);

  // Binds the handle to the strand its task will run on; false when already aborted.
  bool attach(const boost::asio::strand<boost::asio::any_io_executor>& strand) const;

  std::shared_ptr<detail::AbortState> state_;
};

namespace detail {
bool is_abort_error(const boost::system::system_error& e);
// Marks the task started, or throws operation_aborted when it was aborted first.
boost::asio::awaitable<void> start_or_throw(std::shared_ptr<AbortState> state);
}  // namespace detail

// Runs `work` as a task of its own (on a strand of the current executor) that `handle`
// can abort, and waits for it. Gives the result, or none when the task was aborted.
// Other exceptions of `work` are rethrown.
template <class T>
boost::asio::awaitable<std::optional<T>> run_abortable(AbortHandle handle,
                                                       boost::asio::awaitable<T> work) {
  auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
  if (!handle.attach(strand)) co_return std::nullopt;
  auto state = handle.state_;
  auto task = [](std::shared_ptr<detail::AbortState> st,
                 boost::asio::awaitable<T> w) -> boost::asio::awaitable<T> {
    co_await detail::start_or_throw(st);
    co_return co_await std::move(w);
  };
  try {
    T value = co_await boost::asio::co_spawn(
        strand, task(state, std::move(work)),
        boost::asio::bind_cancellation_slot(state->signal.slot(), boost::asio::use_awaitable));
    if (handle.is_aborted()) co_return std::nullopt;
    co_return std::optional<T>(std::move(value));
  } catch (const boost::system::system_error& e) {
    if (!(detail::is_abort_error(e) && handle.is_aborted())) throw;
  }
  co_return std::nullopt;
}

// The same for work without a result: true when it ran to its end, false when aborted.
boost::asio::awaitable<bool> run_abortable(AbortHandle handle, boost::asio::awaitable<void> work);

// Starts `work` as a detached task that `handle` can abort. `on_done` (optional) runs
// when it ends: with null when it finished or was aborted, else with its exception.
void spawn_abortable(const boost::asio::any_io_executor& ex, AbortHandle handle,
                     boost::asio::awaitable<void> work,
                     std::function<void(std::exception_ptr)> on_done = {});

}  // namespace tarmel::runtime
