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

// Two bounds. By count: listed oldest first; past the limit the oldest is looked at on its
// loop and closed when it has been idle for the grace (nothing arrived since it was accepted
// or since its last bytes) and no bytes of it wait unread; one whose head is arriving is
// listed again at the end. By memory: the heads that have begun to arrive and not ended hold
// at most `head_bytes` together. A head asks for its room before its bytes are read (each is
// charged the room plus kHeadOverhead); when there is none, the heads whose first byte came
// longest ago are closed, but never one that began within the grace (a page call's head
// arrives whole within milliseconds), and the head waits until their memory is back (it
// stays unread in the system meanwhile). A head that has been arriving longest of all closes
// itself rather than wait. After a crowd was closed, freed memory is handed back to the
// system once the list is empty again.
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
    // Its head's charge, when its first byte came (if it did), and whether it was chosen to
    // close for the heads' bound; under the list's mutex.
    std::size_t charged = 0;
    bool heading = false;
    Clock::time_point first_byte;
    bool doomed = false;
    std::list<std::shared_ptr<Entry>>::iterator head_at;
  };

  enum class Room { granted, wait, close };

  // Charged to each head that has begun to arrive, besides its room: what the connection
  // holds while it waits for more (its task, its socket, its entry).
  static constexpr std::size_t kHeadOverhead = 4096;

  UnprovenConnections(std::size_t limit, Clock::duration grace, std::size_t head_bytes)
      : limit_(limit), grace_(grace), head_bytes_(head_bytes) {}

  // In the accept loop, in the order connections arrive; the connection's task attaches its
  // socket to the entry when it starts.
  std::shared_ptr<Entry> admit(const boost::asio::any_io_executor& executor);

  // On the connection's loop, when bytes of its head wait to be read: asks that its head may
  // take `room` bytes (less than it was granted gives the rest back). `wait` when there is
  // no room yet (ask again a moment later), `close` when it is to close.
  Room ask_room(const std::shared_ptr<Entry>& entry, std::size_t room);

  // On the connection's loop: the token was shown, or the connection ends.
  void release(Entry& entry, bool proven);

 private:
  void look_at(const std::shared_ptr<Entry>& entry);
  void list_again(const std::shared_ptr<Entry>& entry);
  void close(const std::shared_ptr<Entry>& entry);
  // Under the mutex: the entry is to close; its charge stays until it ends.
  void doom(Entry& entry);
  // Under the mutex: the entry ends; its charge goes.
  void drop_head(Entry& entry);

  std::mutex mutex_;
  std::list<std::shared_ptr<Entry>> list_;
  std::size_t limit_;
  Clock::duration grace_;
  // Heads that have begun to arrive, by their first byte, oldest first, and what they are
  // charged together.
  std::list<std::shared_ptr<Entry>> heads_;
  std::size_t head_bytes_;
  std::size_t charged_ = 0;
  std::size_t doomed_ = 0;                // of `charged_`, what heads chosen to close still hold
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
  // Bytes of its head wait to be read, or were read (see UnprovenConnections::ask_room).
  UnprovenConnections::Room ask_room(std::size_t room) { return list_.ask_room(entry_, room); }
  // Bytes of its head arrived.
  void active() { entry_->active = UnprovenConnections::Clock::now(); }
  void proven() { list_.release(*entry_, true); }

 private:
  UnprovenConnections& list_;
  std::shared_ptr<UnprovenConnections::Entry> entry_;
};

}  // namespace tarmel::rpc
