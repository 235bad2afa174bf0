#pragma once
// The engine's side of an event stream: it hands the head and each piece of wire bytes over to the
// session's own task through this queue and does nothing else with them. The queue holds at most
// kQueuedBytes, counted as the room its items take (an item's own bytes as well as the room of
// its text, and of a head's fields); past that the exchange waits (held by the engine, no read
// made) until the task has taken enough. Small pieces that come one after another are joined into
// one block, so that a body of tiny chunks makes as few items as one of large chunks.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http_client/body_sink.hpp"

namespace tarmel::realtime {

inline constexpr std::size_t kQueuedBytes = std::size_t{4} << 20;
// A piece joins the last queued block while the two together are no larger than this.
inline constexpr std::size_t kJoinedBlockBytes = std::size_t{64} << 10;

class PieceQueue : public http_client::BodySink {
 public:
  explicit PieceQueue(const boost::asio::any_io_executor& executor);

  void on_start(std::function<void()> resume) override;
  void on_head(const http_client::TransferResult& head) override;
  Take on_body(std::string_view piece) override;

  // The exchange ended; `whole`: its body came to its end.
  void close(bool whole);
  // The reader wants no more: pieces from now on end the exchange.
  void stop();

  struct Item {
    enum class Kind { head, bytes, end } kind = Kind::end;
    long status_code = 0;                         // head
    std::vector<http_client::RawHeader> headers;  // head
    std::string bytes;                            // bytes
    bool whole = false;                           // end
  };
  // The next item, in arrival order (the task's side; one reader).
  boost::asio::awaitable<Item> next();

 private:
  void ring();
  // The room `item` takes in the queue (the lock is held).
  static std::size_t cost(const Item& item);

  std::mutex mutex_;
  std::deque<Item> items_;
  std::size_t queued_ = 0;
  bool closed_ = false;
  bool whole_ = false;
  bool stopped_ = false;
  bool holding_ = false;  // a piece was answered `full`
  std::function<void()> resume_;
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> doorbell_;
};

}  // namespace tarmel::realtime
