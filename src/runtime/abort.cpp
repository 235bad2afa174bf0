/*
 * Lets one coroutine task be aborted from any thread. run_abortable binds the handle to a new
 * strand via attach and spawns the work there with the state's cancellation slot bound; the task
 * first calls start_or_throw. abort sets the flag under the mutex and, once a strand is known,
 * posts the terminal emit to it. Afterwards the flag decides whether the ending counts as aborted.
 */
#include "runtime/abort.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

namespace tarmel::runtime {

void AbortHandle::abort() const {
  std::optional<boost::asio::strand<boost::asio::any_io_executor>> strand;
  {
    std::lock_guard lock(state_->mutex);
    // A repeated abort does nothing, so the emit is posted at most once.
    if (state_->aborted) return;
    state_->aborted = true;
    // With no strand yet, attach later sees the flag and the task never starts.
    strand = state_->strand;
  }
  // The signal is emitted on the task's strand, serialised with the task itself, and only
  // once the task has started: before that the slot may still be being filled on another
  // thread. A task that has not started yet finds the flag set when it starts.
  if (strand) {
    boost::asio::post(*strand, [st = state_] {
      bool started;
      {
        std::lock_guard lock(st->mutex);
        started = st->started;
      }
      if (started) st->signal.emit(boost::asio::cancellation_type::terminal);
    });
  }
}

bool AbortHandle::is_aborted() const {
  std::lock_guard lock(state_->mutex);
  return state_->aborted;
}

bool AbortHandle::attach(const boost::asio::strand<boost::asio::any_io_executor>& strand) const {
  std::lock_guard lock(state_->mutex);
  // Flag and strand share one lock, so an abort either finds this strand or makes attach fail.
  if (state_->aborted) return false;
  state_->strand = strand;
  return true;
}

namespace detail {

bool is_abort_error(const boost::system::system_error& e) {
  return e.code() == boost::asio::error::operation_aborted;
}

boost::asio::awaitable<void> start_or_throw(std::shared_ptr<AbortState> state) {
  bool aborted;
  {
    std::lock_guard lock(state->mutex);
    aborted = state->aborted;
    state->started = !aborted;
  }
  if (aborted) throw boost::system::system_error(boost::asio::error::operation_aborted);
  co_return;
}

}  // namespace detail

boost::asio::awaitable<bool> run_abortable(AbortHandle handle, boost::asio::awaitable<void> work) {
  auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
  if (!handle.attach(strand)) co_return false;
  auto state = handle.state_;
  auto task = [](std::shared_ptr<detail::AbortState> st,
                 boost::asio::awaitable<void> w) -> boost::asio::awaitable<void> {
    co_await detail::start_or_throw(st);
    co_await std::move(w);
  };
  try {
    co_await boost::asio::co_spawn(
        strand, task(state, std::move(work)),
        boost::asio::bind_cancellation_slot(state->signal.slot(), boost::asio::use_awaitable));
    // Work that finished after the flag was set still reports false.
    co_return !handle.is_aborted();
  } catch (const boost::system::system_error& e) {
    // An operation_aborted not caused by an abort is rethrown like any other error.
    if (!(detail::is_abort_error(e) && handle.is_aborted())) throw;
  }
  co_return false;
}

void spawn_abortable(const boost::asio::any_io_executor& ex, AbortHandle handle,
                     boost::asio::awaitable<void> work,
                     std::function<void(std::exception_ptr)> on_done) {
  boost::asio::co_spawn(ex, run_abortable(std::move(handle), std::move(work)),
                        [done = std::move(on_done)](std::exception_ptr e, bool) {
                          if (done) done(e);
                        });
}

}  // namespace tarmel::runtime
