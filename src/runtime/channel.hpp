#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace tarmel::runtime {

// The weight of an item in a channel: by default each item counts one.
struct CountItems {
  template <class T>
  std::size_t operator()(const T&) const {
    return 1;
  }
};

// A many-producer, one-consumer queue. Senders never wait (any thread, no coroutine
// needed); the receiver awaits the next item. Items sent before close() are still
// delivered; after that, receive() gives none. `capacity` bounds the total weight of the
// queued items (their number, unless `Weigh` says otherwise).
template <class T, class Weigh = CountItems>
class Channel {
 public:
  Channel(const boost::asio::any_io_executor& ex, std::size_t capacity)
      : capacity_(capacity), doorbell_(ex, 1) {}

  // False when the channel is closed or the item does not fit.
  bool try_send(T value) {
    const std::size_t weight = Weigh{}(value);
    {
      std::lock_guard lock(mutex_);
      if (closed_ || weight > capacity_ - load_) return false;
      items_.push_back(std::move(value));
      load_ += weight;
    }
    ring();
    return true;
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ring();
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

  // The next item, or none once the channel is closed and drained.
  boost::asio::awaitable<std::optional<T>> receive() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (!items_.empty()) {
          std::optional<T> v(std::move(items_.front()));
          items_.pop_front();
          load_ -= Weigh{}(*v);
          co_return v;
        }
        if (closed_) co_return std::nullopt;
      }
      auto [ec] =
          co_await doorbell_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
      // The doorbell is never closed: an error here means the receive was cancelled.
      if (ec) throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
  }

 private:
  // A full doorbell already guarantees a wake-up, so a failed send is fine.
  void ring() { (void)doorbell_.try_send(boost::system::error_code{}); }

  mutable std::mutex mutex_;
  std::deque<T> items_;
  bool closed_ = false;
  std::size_t capacity_;
  std::size_t load_ = 0;
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> doorbell_;
};

}  // namespace tarmel::runtime
