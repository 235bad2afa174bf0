/*
 * Enforces the time limits of one connection phase. The owner calls arm just before an operation
 * has to wait, and calls progress whenever bytes move. progress only moves the due time; it never
 * touches the timer. The timer's handler checks the due time when it rings and waits again if that
 * time has moved. The handler shares State through a shared_ptr, so it can outlive the
 * SocketDeadline. The destructor nulls State's socket, so a late ring does nothing.
 */
#include "rpc/socket_deadline.hpp"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>

namespace tarmel::rpc {

namespace {

// Bytes in the socket's send queue (sent and not yet acknowledged, or not sent yet); -1 when
// the system does not tell.
long send_queue(boost::asio::ip::tcp::socket& socket) {
  int queued = 0;
  // SIOCOUTQ is a Linux ioctl; if it fails, -1 is returned, and the shrink test in wait then never
  // fires.
  if (::ioctl(socket.native_handle(), SIOCOUTQ, &queued) != 0) return -1;
  return queued;
}

}  // namespace

SocketDeadline::SocketDeadline(boost::asio::ip::tcp::socket& socket,
                               std::optional<Clock::duration> whole, Clock::duration idle)
    : socket_(socket), idle_(idle), idle_due_(Clock::now() + idle) {
  if (whole) whole_due_ = Clock::now() + *whole;
}

SocketDeadline::~SocketDeadline() {
  if (!state_) return;
  state_->socket = nullptr;
  state_->timer.cancel();
}

void SocketDeadline::progress() {
  idle_due_ = Clock::now() + idle_;
  if (!state_) return;
  state_->due = due();
  if (state_->watch_queue) state_->queued = send_queue(socket_);
}

void SocketDeadline::arm() {
  if (state_) return;
  // Arming is needed only once per phase; later progress calls update this same State rather than
  // starting another timer.
  state_ = std::make_shared<State>(&socket_, due());
  if (watch_queue_) {
    state_->watch_queue = true;
    state_->idle = idle_;
    if (whole_due_) state_->whole_due = *whole_due_;
    state_->queued = send_queue(socket_);
  }
  wait(state_);
}

SocketDeadline::Clock::time_point SocketDeadline::due() const {
  return whole_due_ ? std::min(*whole_due_, idle_due_) : idle_due_;
}

void SocketDeadline::wait(const std::shared_ptr<State>& state) {
  // When the queue is watched, the timer rings at least every quarter of the idle limit, so a
  // draining queue is noticed; e.g. a 30 s idle is checked about every 7.5 s.
  state->timer.expires_at(state->watch_queue ? std::min(state->due, Clock::now() + state->idle / 4)
                                             : state->due);
  state->timer.async_wait([state](const boost::system::error_code& ec) {
    if (ec || state->socket == nullptr) return;
    if (state->watch_queue) {
      // The peer took bytes since the last look: they moved.
      const long queued = send_queue(*state->socket);
      // Only a shrinking queue counts as progress. The new due time never moves earlier and is
      // capped at the phase's end; e.g. with idle 30 s, due becomes now+30 s but no later than
      // whole_due.
      if (queued >= 0 && state->queued >= 0 && queued < state->queued)
        state->due = std::max(state->due, std::min(state->whole_due, Clock::now() + state->idle));
      state->queued = queued;
    }
    if (Clock::now() < state->due) {
      wait(state);
      return;
    }
    // Setting expired before cancelling lets the cancelled operation's handler tell a deadline
    // apart from another cancellation.
    state->expired = true;
    boost::system::error_code ignored;
    state->socket->cancel(ignored);
  });
}

}  // namespace tarmel::rpc
