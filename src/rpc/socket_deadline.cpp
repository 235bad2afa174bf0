#include "rpc/socket_deadline.hpp"

#include <algorithm>

namespace tarmel::rpc {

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
  if (state_) state_->due = due();
}

void SocketDeadline::arm() {
  if (state_) return;
  state_ = std::make_shared<State>(&socket_, due());
  wait(state_);
}

SocketDeadline::Clock::time_point SocketDeadline::due() const {
  return whole_due_ ? std::min(*whole_due_, idle_due_) : idle_due_;
}

void SocketDeadline::wait(const std::shared_ptr<State>& state) {
  state->timer.expires_at(state->due);
  state->timer.async_wait([state](const boost::system::error_code& ec) {
    if (ec || state->socket == nullptr) return;
    if (Clock::now() < state->due) {
      wait(state);
      return;
    }
    state->expired = true;
    boost::system::error_code ignored;
    state->socket->cancel(ignored);
  });
}

}  // namespace tarmel::rpc
