#pragma once
// The server's threads. Each runs a loop of its own, and a connection stays on one loop from
// its first read to its close: reading, the route and the answer run on one thread, with no
// hand-off between threads (each costs a wake-up through the kernel, more than a small
// call's own work). A route that waits on the network or the blocking pool resumes on its
// connection's loop when the wait is over. A plain route runs on the loop too, unless other
// connections of that loop still wait for their answer: then it runs on a route thread (see
// route_executor()), so that those are not held up by it.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace tarmel::rpc {

class ConnectionLoops {
 public:
  // `count` (at least one) loops that serve connections, a spare one for the accepting
  // watcher (see connection_acceptor.hpp), and `route_threads` (at least one) route threads.
  explicit ConnectionLoops(std::size_t count, std::size_t route_threads = 4);
  ~ConnectionLoops() { stop(); }
  // Stops every loop and joins its thread (a loop's own thread is left to end by itself),
  // then waits for the routes that run on route threads. Handlers still waiting are
  // destroyed with the loops.
  void stop();
  ConnectionLoops(const ConnectionLoops&) = delete;
  ConnectionLoops& operator=(const ConnectionLoops&) = delete;

  boost::asio::io_context& first_loop() { return serve_.front()->io; }
  boost::asio::io_context& spare_loop() { return spare_->io; }
  // Connections on the first serving loop now, and those of them in hand (see Load).
  int first_loop_connections() const { return serve_.front()->load.connections.load(); }
  int first_loop_in_hand() const { return serve_.front()->load.in_hand.load(); }

  // Where plain routes run when their loop has other connections to serve meanwhile.
  using RouteExecutor = boost::asio::thread_pool::executor_type;
  RouteExecutor route_executor() { return routes_.get_executor(); }

  // What a loop has on hand: its connections, and those of them that are in hand (assigned
  // and not started yet, or with their request read and their answer not yet out). The rest
  // wait for their peer, for the rest of a request or for the close, which costs the thread
  // nothing.
  struct Load {
    std::atomic<int> connections{0};
    std::atomic<int> in_hand{0};
    // Connections whose answer is not out yet (from their assignment on).
    std::atomic<int> unanswered{0};
  };

  // A connection's claim on its loop, from the moment it is assigned until it closes; it
  // starts in hand.
  class Claim {
   public:
    Claim() = default;
    explicit Claim(Load& load) : load_(&load) {
      load_->connections.fetch_add(1);
      load_->in_hand.fetch_add(1);
      load_->unanswered.fetch_add(1);
    }
    Claim(Claim&& other) noexcept
        : load_(std::exchange(other.load_, nullptr)),
          in_hand_(other.in_hand_),
          unanswered_(other.unanswered_),
          answered_(other.answered_) {}
    Claim& operator=(Claim&&) = delete;
    ~Claim() {
      waiting();
      answered();
      if (load_) load_->connections.fetch_sub(1);
    }
    // Its answer is out (or will not be given): what remains is the close.
    void answered() {
      answered_ = true;
      set_unanswered(false);
    }
    // Its route runs on a route thread (true) or is back (false): meanwhile the connection
    // needs nothing of its loop.
    void away(bool away) { set_unanswered(!away && !answered_); }
    // Other connections of its loop wait for their answer (or for their request to be read).
    bool others_unanswered() const {
      return load_ && load_->unanswered.load() > (unanswered_ ? 1 : 0);
    }
    // The connection waits for its peer from now on.
    void waiting() { set_in_hand(false); }
    // Its request is in: the thread has work for it until the answer is out.
    void working() { set_in_hand(true); }

   private:
    void set_in_hand(bool in_hand) {
      if (!load_ || in_hand_ == in_hand) return;
      in_hand_ = in_hand;
      load_->in_hand.fetch_add(in_hand ? 1 : -1);
    }
    void set_unanswered(bool unanswered) {
      if (!load_ || unanswered_ == unanswered) return;
      unanswered_ = unanswered;
      load_->unanswered.fetch_add(unanswered ? 1 : -1);
    }
    Load* load_ = nullptr;
    bool in_hand_ = true;
    bool unanswered_ = true;
    bool answered_ = false;
  };

  // The serving loop with the least work on hand, claimed for a new connection: the fewest
  // connections in hand, the first such loop on a tie, so that a connection goes to the
  // accepting loop itself unless that one has a request in hand (calls that come one after
  // the other, or side by side, stay on one thread; calls that come at the same moment, or
  // while a route runs, are spread). With `skip_first`, the first loop is taken only when it
  // is the only one.
  std::pair<boost::asio::io_context*, Claim> assign(bool skip_first = false);

 private:
  struct Loop {
    // Declared before the loop: handlers that the loop destroys still hold claims on it.
    Load load;
    boost::asio::io_context io{1};
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
    std::thread thread;
  };
  void start(Loop& loop);

  // Declared first, so that it goes last: a route running there reads its connection's
  // request, which its loop holds.
  boost::asio::thread_pool routes_;
  std::unique_ptr<Loop> spare_;
  std::vector<std::unique_ptr<Loop>> serve_;
};

}  // namespace tarmel::rpc
