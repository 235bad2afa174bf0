/*
 * Runs `count` serving loops (at least one) and a spare loop, each a single-threaded io_context
 * kept running by a work guard on its own thread, plus a pool of route threads. assign picks the
 * serving loop with the fewest connections in hand and returns a Claim that counts on that loop.
 * stop ends every loop before joining any thread, then joins the route pool.
 */
#include "rpc/connection_loops.hpp"

#include <algorithm>

namespace tarmel::rpc {

ConnectionLoops::ConnectionLoops(std::size_t count, std::size_t route_threads)
    : routes_(std::max<std::size_t>(route_threads, 1)), spare_(std::make_unique<Loop>()) {
  serve_.reserve(std::max<std::size_t>(count, 1));
  for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i)
    serve_.push_back(std::make_unique<Loop>());
  // If starting a thread throws, stop ends the loops already started; destroying a joinable
  // std::thread would terminate the program.
  try {
    start(*spare_);
    for (auto& loop : serve_) start(*loop);
  } catch (...) {
    stop();
    throw;
  }
}

void ConnectionLoops::start(Loop& loop) {
  loop.guard.emplace(loop.io.get_executor());
  loop.thread = std::thread([&io = loop.io] { io.run(); });
}

void ConnectionLoops::stop() {
  auto stop = [](Loop& loop) {
    loop.guard.reset();
    loop.io.stop();
  };
  auto join = [](Loop& loop) {
    if (!loop.thread.joinable()) return;
    // A thread cannot join itself, so a loop whose own thread calls stop is detached instead.
    if (loop.thread.get_id() == std::this_thread::get_id()) {
      loop.thread.detach();
    } else {
      loop.thread.join();
    }
  };
  if (spare_) stop(*spare_);
  for (auto& loop : serve_) stop(*loop);
  if (spare_) join(*spare_);
  for (auto& loop : serve_) join(*loop);
  // Routes still running finish (no loop is left to post more), their answers are dropped.
  routes_.join();
}

std::pair<boost::asio::io_context*, ConnectionLoops::Claim> ConnectionLoops::assign(
    bool skip_first) {
  const std::size_t from = skip_first && serve_.size() > 1 ? 1 : 0;
  Loop* best = serve_[from].get();
  int least = best->load.in_hand.load(std::memory_order_relaxed);
  // The scan stops at the first loop with nothing in hand. For example, in_hand counts [1,0,0]
  // pick loop 1. With skip_first and two loops, loop 1 is taken whatever its count.
  for (std::size_t i = from + 1; i < serve_.size() && least > 0; ++i) {
    const int n = serve_[i]->load.in_hand.load(std::memory_order_relaxed);
    if (n < least) {
      least = n;
      best = serve_[i].get();
    }
  }
  return {&best->io, Claim(best->load)};
}

}  // namespace tarmel::rpc
