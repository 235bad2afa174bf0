/*
 * Bounds the connections that have not shown the token yet, by count and by head memory. admit
 * appends to the count list; past the limit it pops the oldest entry and posts a look at it to
 * that entry's own loop, which lists it again or closes it. ask_room charges head memory and dooms
 * the oldest heads when there is no room. release removes both the charge and the listing. The
 * mutex guards the lists and the counters, while socket work is posted to each connection's
 * executor.
 */
#include "rpc/unproven_connections.hpp"

#include <boost/asio/post.hpp>

#include <malloc.h>

#include <vector>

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
    // Each admit adds one entry, so at most one is popped. With limit_ zero, the entry just added
    // is itself popped.
    if (list_.size() > limit_) {
      oldest = list_.front();
      list_.pop_front();
      oldest->listed = false;
    }
  }
  if (oldest) {
    // The check and any close run on the connection's loop, outside the mutex, where its socket is
    // used.
    boost::asio::post(oldest->executor,
                      [self = shared_from_this(), oldest] { self->look_at(oldest); });
  }
  return entry;
}

void UnprovenConnections::look_at(const std::shared_ptr<Entry>& entry) {
  if (entry->proven || entry->ended) return;
  boost::system::error_code ec;
  const bool bytes_wait = entry->socket != nullptr && entry->socket->available(ec) > 0 && !ec;
  // Listing it again only gives it another turn once a later admit goes past the limit again.
  if (bytes_wait || Clock::now() - entry->active < grace_) {
    list_again(entry);
    return;
  }
  close(entry);
}

void UnprovenConnections::close(const std::shared_ptr<Entry>& entry) {
  entry->evicted = true;
  closed_some_.store(true, std::memory_order_relaxed);
  if (entry->socket == nullptr) return;  // not started yet: it ends when it starts
  boost::system::error_code ec;
  entry->socket->close(ec);  // its pending read ends, and with it the connection
}

UnprovenConnections::Room UnprovenConnections::ask_room(const std::shared_ptr<Entry>& entry,
                                                        std::size_t room) {
  std::vector<std::shared_ptr<Entry>> out;
  Room answer = Room::granted;
  {
    std::lock_guard lock(mutex_);
    // A doomed entry already has a close posted, so it is charged nothing more.
    if (entry->doomed) return Room::close;
    const Clock::time_point now = Clock::now();
    if (!entry->heading) {
      entry->heading = true;
      entry->first_byte = now;
      entry->head_at = heads_.insert(heads_.end(), entry);
    }
    const std::size_t want = room + kHeadOverhead;
    // A smaller room gives the difference back; e.g. charged 12288 with room 4096 gives want 8192,
    // returning 4096.
    if (want <= entry->charged) {
      charged_ -= entry->charged - want;
      entry->charged = want;
      return Room::granted;
    }
    const std::size_t more = want - entry->charged;
    // Room from the heads arriving longest, past the grace, until what stays fits.
    while (charged_ - doomed_ + more > head_bytes_ && !heads_.empty() &&
           now - heads_.front()->first_byte >= grace_) {
      std::shared_ptr<Entry> oldest = heads_.front();
      doom(*oldest);
      if (oldest == entry) {
        answer = Room::close;
        break;
      }
      out.push_back(std::move(oldest));
    }
    // Doomed heads keep their charge until release, so even when dooming freed enough, the head
    // waits rather than overcommit.
    if (answer == Room::granted && charged_ + more > head_bytes_) {
      answer = Room::wait;  // until the closed ones have ended
    } else if (answer == Room::granted) {
      charged_ += more;
      entry->charged = want;
    }
  }
  for (auto& e : out) {
    boost::asio::post(e->executor, [self = shared_from_this(), e] {
      if (!e->proven && !e->ended) self->close(e);
    });
  }
  return answer;
}

void UnprovenConnections::doom(Entry& entry) {
  heads_.erase(entry.head_at);
  entry.heading = false;
  entry.doomed = true;
  doomed_ += entry.charged;
}

void UnprovenConnections::drop_head(Entry& entry) {
  if (entry.heading) {
    heads_.erase(entry.head_at);
    entry.heading = false;
  }
  // doomed_ is a share of charged_, so both drop by the same charge.
  if (entry.doomed) doomed_ -= entry.charged;
  charged_ -= entry.charged;
  entry.charged = 0;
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
    drop_head(entry);
    if (!entry.listed) return;
    list_.erase(entry.at);
    entry.listed = false;
    empty = list_.empty();
  }
  // The crowd is gone: what its connections held goes back to the system.
  if (empty && closed_some_.exchange(false, std::memory_order_relaxed)) ::malloc_trim(0);
}

}  // namespace tarmel::rpc
