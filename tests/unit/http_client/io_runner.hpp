#pragma once
// An io_context run by two threads for the duration of a test, and a way to wait for a
// coroutine's result from the test's own thread.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <optional>
#include <thread>
#include <vector>

namespace tarmel::http_client::testing {

class IoRunner {
 public:
  IoRunner() : guard_(io_.get_executor()) {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~IoRunner() {
    guard_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  boost::asio::any_io_executor executor() { return io_.get_executor(); }

  // Results need no default constructor (Result<T> has none), hence the optional.
  template <class T>
  T run(boost::asio::awaitable<T> work) {
    auto wrapped = [](boost::asio::awaitable<T> w) -> boost::asio::awaitable<std::optional<T>> {
      co_return co_await std::move(w);
    };
    return *boost::asio::co_spawn(io_, wrapped(std::move(work)), boost::asio::use_future).get();
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

}  // namespace tarmel::http_client::testing
