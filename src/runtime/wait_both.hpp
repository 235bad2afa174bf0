#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <utility>

namespace tarmel::runtime {

// Runs two operations at once and waits until both have ended, whatever the other one
// does. Gives both results; when either threw, the first exception (a before b) is
// rethrown after both have ended. Both result types must be non-void.
template <class A, class B>
boost::asio::awaitable<std::pair<A, B>> wait_both(boost::asio::awaitable<A> a,
                                                  boost::asio::awaitable<B> b) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto [order, ea, ra, eb, rb] =
      co_await boost::asio::experimental::make_parallel_group(
          boost::asio::co_spawn(ex, std::move(a), boost::asio::deferred),
          boost::asio::co_spawn(ex, std::move(b), boost::asio::deferred))
          .async_wait(boost::asio::experimental::wait_for_all(), boost::asio::use_awaitable);
  (void)order;
  if (ea) std::rethrow_exception(ea);
  if (eb) std::rethrow_exception(eb);
  co_return std::pair<A, B>(std::move(ra), std::move(rb));
}

}  // namespace tarmel::runtime
