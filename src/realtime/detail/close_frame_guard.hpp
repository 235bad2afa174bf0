#pragma once
// The layer under a WebSocket client that keeps received close frames away from it (the
// session answers them itself, see CloseFrameScanner) and ends the client's closing handshake
// at once: the session, not the client, waits for the server to close the connection, and
// only for a bounded time.

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/system/error_code.hpp>
#include <utility>

#include "realtime/detail/close_frame_scanner.hpp"

namespace tarmel::realtime::detail {

template <class Inner>
class CloseFrameGuard {
 public:
  using next_layer_type = Inner;
  using executor_type = typename Inner::executor_type;

  template <class... Args>
  explicit CloseFrameGuard(Args&&... args) : next_(std::forward<Args>(args)...) {}

  Inner& next_layer() { return next_; }
  const Inner& next_layer() const { return next_; }
  executor_type get_executor() noexcept { return next_.get_executor(); }

  const CloseFrameScanner& scanner() const { return scanner_; }
  // The client sent a close of its own (it failed the connection, or answered a close) and
  // then asked to end the connection.
  bool closing_handshake_ended() const { return teardown_; }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return next_.async_write_some(buffers, std::forward<Token>(token));
  }

  // Reads as the layer below does, but gives only the bytes before a close frame; once the
  // close frame is whole, the read ends with websocket::error::closed. An answer that refuses
  // the upgrade is given up to the end of its head; a read past it ends with
  // websocket::error::upgrade_declined, so its body and trailers are never read or kept.
  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        ReadOp<Buffers>{*this, buffers}, token, next_);
  }

  template <class Handler>
  friend void async_teardown(boost::beast::role_type, CloseFrameGuard& s, Handler&& handler) {
    s.teardown_ = true;
    boost::asio::post(s.get_executor(),
                      boost::beast::bind_front_handler(std::forward<Handler>(handler),
                                                       boost::system::error_code{}));
  }
  friend void teardown(boost::beast::role_type, CloseFrameGuard& s, boost::system::error_code& ec) {
    s.teardown_ = true;
    ec = {};
  }

 private:
  template <class Buffers>
  struct ReadOp {
    enum class Step { start, user, rest, ready, declined };
    CloseFrameGuard& g;
    Buffers buffers;
    Step step = Step::start;

    template <class Self>
    void operator()(Self& self, boost::system::error_code ec = {}, std::size_t n = 0) {
      switch (step) {
        case Step::start:
          if (g.scanner_.close() || g.scanner_.declined()) {
            step = g.scanner_.close() ? Step::ready : Step::declined;
            boost::asio::post(g.next_.get_executor(), std::move(self));
          } else if (g.scanner_.holding()) {
            read_rest(self);
          } else {
            step = Step::user;
            g.next_.async_read_some(buffers, std::move(self));
          }
          return;
        case Step::user: {
          std::size_t kept = 0;
          for (auto it = boost::asio::buffer_sequence_begin(buffers);
               n > 0 && it != boost::asio::buffer_sequence_end(buffers); ++it) {
            const boost::asio::mutable_buffer b = *it;
            const std::size_t len = std::min(b.size(), n);
            n -= len;
            kept += g.scanner_.scan({static_cast<const char*>(b.data()), len});
          }
          if (!ec && kept == 0 && g.scanner_.declined())
            return self.complete(boost::beast::websocket::error::upgrade_declined, 0);
          if (ec || kept > 0 || !g.scanner_.holding()) return self.complete(ec, kept);
          if (g.scanner_.close()) return closed(self);
          read_rest(self);
          return;
        }
        case Step::rest:
          if (ec) return self.complete(ec, 0);
          g.scanner_.scan({g.spare_.data(), n});
          if (g.scanner_.close()) return closed(self);
          read_rest(self);
          return;
        case Step::ready:
          closed(self);
          return;
        case Step::declined:
          self.complete(boost::beast::websocket::error::upgrade_declined, 0);
          return;
      }
    }

    // The rest of a close frame is read here, never into the client's buffers.
    template <class Self>
    void read_rest(Self& self) {
      step = Step::rest;
      g.next_.async_read_some(boost::asio::buffer(g.spare_), std::move(self));
    }
    template <class Self>
    void closed(Self& self) {
      self.complete(boost::beast::websocket::error::closed, 0);
    }
  };

  Inner next_;
  CloseFrameScanner scanner_;
  bool teardown_ = false;
  std::array<char, 160> spare_{};
};

}  // namespace tarmel::realtime::detail
