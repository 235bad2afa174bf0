#pragma once
// The connections that have not shown the token yet, so that a crowd of local connections
// that send nothing cannot keep the page's own requests out.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

namespace tarmel::rpc {

// Listed oldest first. Past the limit the oldest is looked at on its loop and closed when it
// has been idle for the grace (nothing arrived since it was accepted or since its last
// bytes) and no bytes of it wait unread; one whose head is arriving is listed again at the
// end. So a connection whose head arrives whole is always read: with the token it leaves the
// list, without it is refused and closed. After a crowd was closed, freed memory is handed
// back to the system once the list is empty again.
class UnprovenConnections : public std::enable_shared_from_this<UnprovenConnections> {
 public:
  using Clock = std::chrono::steady_clock;

  // One listed connection. All but `listed` and `at` are read and written on the
  // connection's loop only; those two under the list's mutex.
  struct Entry {
    boost::asio::any_io_executor executor;  // the connection's loop
    boost::asio::ip::tcp::socket* socket = nullptr;
    bool started = false;
    bool ended = false;
    bool proven = false;
    bool evicted = false;
    Clock::time_point active;  // accepted, then the last bytes of its head
    bool listed = false;
    std::list<std::shared_ptr<Entry>>::iterator at;
  };

  UnprovenConnections(std::size_t limit, Clock::duration grace) : limit_(limit), grace_(grace) {}

  // In the accept loop, in the order connections arrive; the connection's task attaches its
  // socket to the entry when it starts.
  std::shared_ptr<Entry> admit(const boost::asio::any_io_executor& executor);

  // On the connection's loop: the token was shown, or the connection ends.
  void release(Entry& entry, bool proven);

 private:
  void look_at(const std::shared_ptr<Entry>& entry);
  void list_again(const std::shared_ptr<Entry>& entry);

  std::mutex mutex_;
  std::list<std::shared_ptr<Entry>> list_;
  std::size_t limit_;
  Clock::duration grace_;
  std::atomic<bool> closed_some_{false};  // since the list was last empty
};

// Keeps a connection in the unproven list from its start until it shows the token or ends.
class UnprovenGuard {
 public:
  UnprovenGuard(UnprovenConnections& list, std::shared_ptr<UnprovenConnections::Entry> entry,
                boost::asio::ip::tcp::socket& socket)
      : list_(list), entry_(std::move(entry)) {
    entry_->socket = &socket;
    entry_->started = true;
  }
  ~UnprovenGuard() {
    entry_->socket = nullptr;
    entry_->ended = true;
    list_.release(*entry_, false);
  }
  UnprovenGuard(const UnprovenGuard&) = delete;
  UnprovenGuard& operator=(const UnprovenGuard&) = delete;

  // Closed to make room before it started.
  bool evicted() const { return entry_->evicted; }
  // Bytes of its head arrived.
  void active() { entry_->active = UnprovenConnections::Clock::now(); }
  void proven() { list_.release(*entry_, true); }

 private:
  UnprovenConnections& list_;
  std::shared_ptr<UnprovenConnections::Entry> entry_;
};

}  // namespace tarmel::rpc
