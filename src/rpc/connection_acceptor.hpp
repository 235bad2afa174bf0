#pragma once
// Accepting the server's connections so that a small call costs one thread's work.
//
// The first serving loop owns the listening socket: when it wakes for new connections it
// accepts them all and keeps each one it is the least busy loop for (so calls that come one
// after the other are accepted, read, routed and answered by one thread without any hand-off);
// the others go to the least busy loop. While that loop is stuck in a long route, connections
// would wait in the backlog; a watcher on the spare thread, awake only while there is traffic,
// looks every few milliseconds and accepts them itself (handing them to the other loops) when
// the first loop has not accepted anything since its last look although connections wait.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/result.hpp"
#include "rpc/connection_loops.hpp"

namespace tarmel::rpc {

// Lives as long as the loops run (the server stops them before it goes).
class ConnectionAcceptor {
 public:
  // Starts serving one accepted connection on the loop that `socket` belongs to.
  using Serve = std::function<void(boost::asio::ip::tcp::socket socket, ConnectionLoops::Claim)>;

  ConnectionAcceptor(ConnectionLoops& loops, std::chrono::milliseconds backoff);
  ~ConnectionAcceptor();
  ConnectionAcceptor(const ConnectionAcceptor&) = delete;
  ConnectionAcceptor& operator=(const ConnectionAcceptor&) = delete;

  // Binds 127.0.0.1 on a port the system chooses and listens; gives the port or the
  // system's message.
  Result<std::uint16_t> listen();
  // Starts accepting (after listen()), handing each connection to `serve`.
  void start(Serve serve);
  // Stops accepting; connections already accepted go on.
  void stop();

 private:
  boost::asio::awaitable<void> lead();
  // Accepts every connection that waits on `listener`. With `skip_first`, none goes to the
  // first loop unless it is the only one. Gives false when accepting failed for lack of
  // descriptors or memory (the caller pauses).
  bool accept_waiting(int listener, bool skip_first);
  void wake_watcher();
  void watch();
  void close_spare();

  ConnectionLoops& loops_;
  Serve serve_;
  std::chrono::milliseconds backoff_;
  boost::asio::ip::tcp::acceptor lead_;  // on the first serving loop
  // The watcher's own descriptor of the listening socket: plain, not registered with its
  // loop, so that new connections do not wake the spare thread.
  int spare_fd_ = -1;
  boost::asio::steady_timer watch_timer_;  // on the spare loop
  // Written by the first loop, read by the watcher.
  std::atomic<std::uint64_t> lead_wakes_{0};
  std::atomic<std::int64_t> last_accept_ns_{0};
  std::atomic<bool> watching_{false};
  // The watcher's own.
  bool waiting_seen_ = false;
  std::uint64_t wakes_seen_ = 0;
};

}  // namespace tarmel::rpc
