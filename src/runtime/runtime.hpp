#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <thread>
#include <vector>

namespace tarmel::runtime {

// The process's asynchronous runtime: one io_context driven by exactly four worker
// threads (coroutines run there), and a separate pool for blocking work.
class Runtime {
 public:
  static constexpr unsigned kWorkerThreads = 4;
  static constexpr unsigned kBlockingThreads = 16;

  // Starts the worker threads. Throws std::system_error when a thread cannot be made.
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io_context() { return io_; }
  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  boost::asio::thread_pool& blocking_pool() { return blocking_; }

  // Runs `work` on the runtime and waits for it from the calling thread, which must
  // not be one of the worker threads. Exceptions of `work` are rethrown here.
  template <class T>
  T block_on(boost::asio::awaitable<T> work) {
    return boost::asio::co_spawn(io_, std::move(work), boost::asio::use_future).get();
  }

  // Stops the workers and the blocking pool and joins them. Idempotent.
  void stop();

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  boost::asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
};

}  // namespace tarmel::runtime
