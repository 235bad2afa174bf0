#pragma once
// The server's threads. Each runs a loop of its own, and a connection stays on one loop from
// its first read to its close: reading, the route and the answer run on one thread, with no
// hand-off between threads (each costs a wake-up through the kernel, more than a small
// call's own work). A route that waits on the network or the blocking pool resumes on its
// connection's loop when the wait is over.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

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
  // `count` (at least one) loops that serve connections, and a spare one for the accepting
  // watcher (see connection_acceptor.hpp).
  explicit ConnectionLoops(std::size_t count);
  ~ConnectionLoops() { stop(); }
  // Stops every loop and joins its thread (a loop's own thread is left to end by itself).
  // Handlers still waiting are destroyed with the loops.
  void stop();
  ConnectionLoops(const ConnectionLoops&) = delete;
  ConnectionLoops& operator=(const ConnectionLoops&) = delete;

  boost::asio::io_context& first_loop() { return serve_.front()->io; }
  boost::asio::io_context& spare_loop() { return spare_->io; }
  // Connections on the first serving loop now.
  int first_loop_connections() const { return serve_.front()->load.connections.load(); }

  // What a loop has on hand: its connections, and those of them whose request is in and
  // whose answer is not yet out (their route's work, which holds the thread; the rest wait
  // on their peers and cost the thread nothing).
  struct Load {
    std::atomic<int> connections{0};
    std::atomic<int> working{0};
  };

  class Working;
  // A connection's claim on its loop, from the moment it is assigned until it closes.
  class Claim {
   public:
    Claim() = default;
    explicit Claim(Load& load) : load_(&load) { load_->connections.fetch_add(1); }
    Claim(Claim&& other) noexcept : load_(std::exchange(other.load_, nullptr)) {}
    Claim& operator=(Claim&&) = delete;
    ~Claim() {
      if (load_) load_->connections.fetch_sub(1);
    }

   private:
    friend class Working;
    Load* load_ = nullptr;
  };

  // Counts a connection as working while it lives.
  class Working {
   public:
    explicit Working(const Claim& claim) : load_(claim.load_) {
      if (load_) load_->working.fetch_add(1);
    }
    Working(const Working&) = delete;
    Working& operator=(const Working&) = delete;
    ~Working() {
      if (load_) load_->working.fetch_sub(1);
    }

   private:
    Load* load_;
  };

  // The serving loop with the least work on hand, claimed for a new connection: the fewest
  // working connections, the first such loop on a tie, so that a connection goes to the
  // accepting loop itself unless that loop has a route's work waiting (calls that come one
  // after the other, or small calls side by side, stay on one thread as a single-threaded
  // server would keep them). With `skip_first`, the first loop is taken only when it is the
  // only one.
  std::pair<boost::asio::io_context*, Claim> assign(bool skip_first = false);

 private:
  struct Loop {
    boost::asio::io_context io{1};
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
    Load load;
    std::thread thread;
  };
  void start(Loop& loop);

  std::unique_ptr<Loop> spare_;
  std::vector<std::unique_ptr<Loop>> serve_;
};

}  // namespace tarmel::rpc
