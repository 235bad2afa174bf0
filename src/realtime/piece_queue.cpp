#include "realtime/piece_queue.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <new>

// GCC 12 reports the inlined release of Asio's coroutine frames as a mismatched
// new/delete pair; both come from Asio's own frame allocator (a known false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace tarmel::realtime {

PieceQueue::PieceQueue(const boost::asio::any_io_executor& executor) : doorbell_(executor, 1) {}

void PieceQueue::ring() {
  // A full doorbell already promises a wake-up.
  (void)doorbell_.try_send(boost::system::error_code{});
}

void PieceQueue::on_start(std::function<void()> resume) {
  std::lock_guard lock(mutex_);
  resume_ = std::move(resume);
}

void PieceQueue::on_head(const http_client::TransferResult& head) {
  try {
    Item item;
    item.kind = Item::Kind::head;
    item.status_code = head.status_code;
    item.headers = head.headers;
    std::lock_guard lock(mutex_);
    queued_ += cost(item);
    items_.push_back(std::move(item));
  } catch (const std::bad_alloc&) {
    // The body that follows shows whether the session can go on.
  }
  ring();
}

std::size_t PieceQueue::cost(const Item& item) {
  std::size_t room = sizeof(Item) + item.bytes.capacity() +
                     item.headers.capacity() * sizeof(http_client::RawHeader);
  for (const http_client::RawHeader& h : item.headers)
    room += h.name.capacity() + h.value.capacity();
  return room;
}

http_client::BodySink::Take PieceQueue::on_body(std::string_view piece) {
  try {
    std::lock_guard lock(mutex_);
    if (stopped_) return Take::stop;
    if (queued_ >= kQueuedBytes) {
      holding_ = true;
      return Take::full;
    }
    if (!items_.empty() && items_.back().kind == Item::Kind::bytes &&
        items_.back().bytes.size() + piece.size() <= kJoinedBlockBytes) {
      // The reader has not taken the last block yet: the piece joins it.
      Item& block = items_.back();
      const std::size_t before = cost(block);
      block.bytes.append(piece);
      queued_ += cost(block) - before;
    } else {
      Item item;
      item.kind = Item::Kind::bytes;
      item.bytes.assign(piece);
      queued_ += cost(item);
      items_.push_back(std::move(item));
    }
  } catch (const std::bad_alloc&) {
    return Take::stop;
  }
  ring();
  return Take::taken;
}

void PieceQueue::close(bool whole) {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    whole_ = whole;
  }
  ring();
}

void PieceQueue::stop() {
  std::function<void()> resume;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    if (holding_) resume = resume_;
    holding_ = false;
  }
  if (resume) resume();
}

boost::asio::awaitable<PieceQueue::Item> PieceQueue::next() {
  for (;;) {
    std::function<void()> resume;
    std::optional<Item> item;
    {
      std::lock_guard lock(mutex_);
      if (!items_.empty()) {
        queued_ -= cost(items_.front());
        item.emplace(std::move(items_.front()));
        items_.pop_front();
        // Room for a few reads again: the held exchange goes on.
        if (holding_ && queued_ <= kQueuedBytes / 2) {
          holding_ = false;
          resume = resume_;
        }
      } else if (closed_) {
        item.emplace();
        item->whole = whole_;
      }
    }
    if (resume) resume();
    if (item) co_return std::move(*item);
    auto [ec] = co_await doorbell_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) throw boost::system::system_error(boost::asio::error::operation_aborted);
  }
}

}  // namespace tarmel::realtime
