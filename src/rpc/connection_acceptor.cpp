#include "rpc/connection_acceptor.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tarmel::rpc {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// How often the watcher looks, and how long it stays awake after the last connection.
constexpr std::chrono::milliseconds kLookEvery{10};
constexpr std::chrono::nanoseconds kQuiet = std::chrono::seconds(1);

std::int64_t now_ns() {
  return std::chrono::steady_clock::now().time_since_epoch().count();
}

bool out_of_resources(int e) {
  return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM;
}

}  // namespace

ConnectionAcceptor::ConnectionAcceptor(ConnectionLoops& loops, std::chrono::milliseconds backoff)
    : loops_(loops),
      backoff_(backoff),
      lead_(loops.first_loop()),
      watch_timer_(loops.spare_loop()) {}

ConnectionAcceptor::~ConnectionAcceptor() {
  close_spare();
}

void ConnectionAcceptor::close_spare() {
  if (spare_fd_ >= 0) ::close(spare_fd_);
  spare_fd_ = -1;
}

Result<std::uint16_t> ConnectionAcceptor::listen() {
  boost::system::error_code ec;
  const tcp::endpoint where(asio::ip::address_v4::loopback(), 0);
  lead_.open(where.protocol(), ec);
  if (!ec) lead_.bind(where, ec);
  if (!ec) lead_.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) lead_.non_blocking(true, ec);  // shared with the watcher's descriptor
  tcp::endpoint bound;
  if (!ec) bound = lead_.local_endpoint(ec);
  if (ec) return fail(ec.message());
  spare_fd_ = ::fcntl(lead_.native_handle(), F_DUPFD_CLOEXEC, 0);
  if (spare_fd_ < 0)
    return fail(boost::system::error_code(errno, boost::system::system_category()).message());
  return bound.port();
}

void ConnectionAcceptor::start(Serve serve) {
  serve_ = std::move(serve);
  asio::co_spawn(lead_.get_executor(), lead(), asio::detached);
}

void ConnectionAcceptor::stop() {
  asio::post(lead_.get_executor(), [this] {
    boost::system::error_code ec;
    lead_.close(ec);
  });
  asio::post(watch_timer_.get_executor(), [this] {
    watch_timer_.cancel();
    close_spare();
  });
}

// Accepts what waits, then waits for the socket to be ready again. (The wait is told of new
// connections only, so whatever waits is taken first: also after a pause, during which the
// news of connections came and went.)
asio::awaitable<void> ConnectionAcceptor::lead() {
  for (;;) {
    if (!lead_.is_open()) co_return;
    if (!accept_waiting(lead_.native_handle(), false)) {
      asio::steady_timer pause(lead_.get_executor(), backoff_);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    auto [ec] =
        co_await lead_.async_wait(tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
    if (ec || !lead_.is_open()) co_return;
    lead_wakes_.fetch_add(1);
  }
}

bool ConnectionAcceptor::accept_waiting(int listener, bool skip_first) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      const int e = errno;
      if (e == EAGAIN || e == EWOULDBLOCK || e == EBADF || e == EINVAL || e == ENOTSOCK)
        return true;  // none left, or the socket is closed
      if (out_of_resources(e)) return false;
      continue;  // that one connection's error (its peer gave up and the like): the next one
    }
    if (!skip_first) {
      // The first loop accepts: news for the watcher, which wakes with the first connection.
      last_accept_ns_.store(now_ns());
      wake_watcher();
    }
    auto [io, claim] = loops_.assign(skip_first);
    tcp::socket socket(*io);
    boost::system::error_code ec;
    socket.assign(tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      continue;
    }
    serve_(std::move(socket), std::move(claim));
  }
}

void ConnectionAcceptor::wake_watcher() {
  if (watching_.exchange(true)) return;
  asio::post(watch_timer_.get_executor(), [this] { watch(); });
}

// One look: connections that were already waiting at the last look, while the first loop has
// not woken since and has a request in hand (it is held up by a route, not merely waiting for
// its turn on a busy machine), are taken here. Then the next look, or sleep after a quiet
// second with nothing on the first loop (a loop that is held up always has a connection).
void ConnectionAcceptor::watch() {
  if (spare_fd_ < 0) return;
  pollfd p{spare_fd_, POLLIN, 0};
  const bool waiting = ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
  const std::uint64_t wakes = lead_wakes_.load();
  if (waiting && waiting_seen_ && wakes == wakes_seen_ && loops_.first_loop_in_hand() > 0)
    (void)accept_waiting(spare_fd_, true);
  waiting_seen_ = waiting;
  wakes_seen_ = wakes;

  auto quiet = [this] {
    return loops_.first_loop_connections() == 0 &&
           now_ns() - last_accept_ns_.load() > kQuiet.count();
  };
  if (!waiting && quiet()) {
    watching_.store(false);
    // From here on a wake-up from the first loop starts the next look; read once more, so
    // that one that came just before is not missed.
    if (quiet() || watching_.exchange(true)) return;
  }
  watch_timer_.expires_after(kLookEvery);
  watch_timer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) watch();
  });
}

}  // namespace tarmel::rpc
