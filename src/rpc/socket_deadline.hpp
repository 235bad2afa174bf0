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
  };

  Clock::time_point due() const;
  static void wait(const std::shared_ptr<State>& state);

  boost::asio::ip::tcp::socket& socket_;
  Clock::duration idle_;
  Clock::time_point idle_due_;
  std::optional<Clock::time_point> whole_due_;
  std::shared_ptr<State> state_;
};

}  // namespace tarmel::rpc
