#pragma once
// Time limits on the reads or the writes of one phase of a connection.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <optional>

namespace tarmel::rpc {

// An optional limit on the whole phase, and an idle limit that starts again whenever bytes
// move. When one is up, the pending operation on the socket is cancelled and later ones end
// at once. The timer is armed only when an operation has to wait; when it rings early (bytes
// moved meanwhile) it waits again for the new due time. Its wait runs on the connection's
// loop, as the connection's code does, so the two never overlap; after the deadline is gone
// its wait does nothing. (A plain operation and one timer per phase: racing each operation
// against the timer would start two tasks per operation, each a hand-off between threads.)
class SocketDeadline {
 public:
  using Clock = std::chrono::steady_clock;
  SocketDeadline(boost::asio::ip::tcp::socket& socket, std::optional<Clock::duration> whole,
                 Clock::duration idle);
  SocketDeadline(const SocketDeadline&) = delete;
  SocketDeadline& operator=(const SocketDeadline&) = delete;
  ~SocketDeadline();

  bool expired() const { return state_ && state_->expired; }

  // For writes: bytes the peer takes out of the socket's send queue count as moving too,
  // whether or not the writer was woken for them (with a send queue of megabytes it is woken
  // only once a good part has gone). The queue is looked at a few times per idle limit, so
  // a peer that takes nothing is given up after the limit and at most a quarter more.
  void count_send_queue() { watch_queue_ = true; }

  // Bytes moved: the idle limit starts again.
  void progress();

  // Before an operation waits: from now on the limits cancel it.
  void arm();

 private:
  struct State {
    State(boost::asio::ip::tcp::socket* s, Clock::time_point d)
        : socket(s), due(d), timer(s->get_executor()) {}
    boost::asio::ip::tcp::socket* socket;
    Clock::time_point due;
    boost::asio::steady_timer timer;
    bool expired = false;
    // With the send queue counted: the idle limit, the whole phase's end, and the bytes
    // queued when last looked at (-1 when unknown).
    bool watch_queue = false;
    Clock::duration idle{};
    Clock::time_point whole_due = Clock::time_point::max();
    long queued = -1;
  };

  Clock::time_point due() const;
  static void wait(const std::shared_ptr<State>& state);

  boost::asio::ip::tcp::socket& socket_;
  bool watch_queue_ = false;
  Clock::duration idle_;
  Clock::time_point idle_due_;
  std::optional<Clock::time_point> whole_due_;
  std::shared_ptr<State> state_;
};

}  // namespace tarmel::rpc
