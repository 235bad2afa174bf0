#include "rpc/unproven_connections.hpp"

#include <boost/asio/post.hpp>

#include <malloc.h>

namespace tarmel::rpc {

std::shared_ptr<UnprovenConnections::Entry> UnprovenConnections::admit(
    const boost::asio::any_io_executor& executor) {
  auto entry = std::make_shared<Entry>();
  entry->executor = executor;
  entry->active = Clock::now();
  std::shared_ptr<Entry> oldest;
  {
    std::lock_guard lock(mutex_);
    entry->at = list_.insert(list_.end(), entry);
    entry->listed = true;
    if (list_.size() > limit_) {
      oldest = list_.front();
      list_.pop_front();
      oldest->listed = false;
    }
  }
  if (oldest) {
    boost::asio::post(oldest->executor,
                      [self = shared_from_this(), oldest] { self->look_at(oldest); });
  }
  return entry;
}

void UnprovenConnections::look_at(const std::shared_ptr<Entry>& entry) {
  if (entry->proven || entry->ended) return;
  boost::system::error_code ec;
  const bool bytes_wait = entry->socket != nullptr && entry->socket->available(ec) > 0 && !ec;
  if (bytes_wait || Clock::now() - entry->active < grace_) {
    list_again(entry);
    return;
  }
  entry->evicted = true;
  closed_some_.store(true, std::memory_order_relaxed);
  if (entry->socket == nullptr) return;  // not started yet: it ends when it starts
  entry->socket->close(ec);              // its pending read ends, and with it the connection
}

void UnprovenConnections::list_again(const std::shared_ptr<Entry>& entry) {
  std::lock_guard lock(mutex_);
  if (entry->listed) return;
  entry->at = list_.insert(list_.end(), entry);
  entry->listed = true;
}

void UnprovenConnections::release(Entry& entry, bool proven) {
  if (proven) entry.proven = true;
  bool empty = false;
  {
    std::lock_guard lock(mutex_);
    if (!entry.listed) return;
    list_.erase(entry.at);
    entry.listed = false;
    empty = list_.empty();
  }
  // The crowd is gone: what its connections held goes back to the system.
  if (empty && closed_some_.exchange(false, std::memory_order_relaxed)) ::malloc_trim(0);
}

}  // namespace tarmel::rpc
