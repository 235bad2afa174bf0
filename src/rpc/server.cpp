#include "rpc/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <malloc.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>
#include <optional>
#include <utility>

#include "base/large_buffer.hpp"
#include "rpc/access.hpp"
#include "rpc/answer_writer.hpp"
#include "rpc/http_head.hpp"
#include "rpc/json_answer.hpp"
#include "rpc/socket_deadline.hpp"
#include "rpc/unproven_connections.hpp"
#include "rpc/websocket_download.hpp"

namespace tarmel::rpc {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::size_t kReadChunk = 8192;
// A quick route with a request body this large may still take a while.
constexpr std::size_t kQuickBodyLimit = 256 * 1024;
// After the answer, what the peer still sends is read and dropped for a moment, so that
// closing with unread bytes does not reset the connection before the peer has the answer.
constexpr std::size_t kDrainLimit = 256 * 1024;
constexpr std::chrono::milliseconds kDrainTime{1000};
// Longest pause of a head that waits for room before it asks again.
constexpr std::chrono::milliseconds kRoomPause{16};

struct Shared {
  Shared(std::shared_ptr<const ServerConfig> c, std::uint16_t p,
         ConnectionLoops::RouteExecutor routes)
      : config(std::move(c)),
        port(p),
        route_executor(std::move(routes)),
        unproven(std::make_shared<UnprovenConnections>(config->limits.max_unproven,
                                                       config->limits.unproven_grace,
                                                       config->limits.unproven_head_bytes)) {}
  std::shared_ptr<const ServerConfig> config;
  std::uint16_t port;
  ConnectionLoops::RouteExecutor route_executor;
  std::shared_ptr<UnprovenConnections> unproven;
};

// Hands freed memory back to the system after a connection that held a lot of it: a large
// answer or request leaves the allocator's arenas holding pages nobody uses.
void give_back_memory() {
  ::malloc_trim(0);
}

const std::string_view kForbidden = R"({"error":"Forbidden"})";
const std::string_view kNotFound = R"({"error":"Not Found"})";
const std::string_view kServerError = R"({"error":"Server Error"})";

// Socket operations try the socket at once (it is in non-blocking mode) and wait only when it
// is not ready: an asynchronous operation that completes at once is still handed to the
// runtime's queue, which wakes another thread to resume the connection, a hand-off that cost
// more than the operation itself.

// One read into `chunk`: what is there now, else waits (within `deadline` when given).
// Gives the error (eof at end of stream) and the byte count.
asio::awaitable<std::pair<boost::system::error_code, std::size_t>> read_some(
    tcp::socket& socket, asio::mutable_buffer chunk, SocketDeadline* deadline) {
  boost::system::error_code ec;
  std::size_t n = socket.read_some(chunk, ec);
  if (ec != asio::error::would_block) co_return std::make_pair(ec, n);
  if (deadline) deadline->arm();
  auto [wait_ec, got] = co_await socket.async_read_some(chunk, asio::as_tuple(asio::use_awaitable));
  co_return std::make_pair(wait_ec, got);
}

void append_read(std::string& buffer, std::string_view bytes, std::size_t limit) {
  if (buffer.size() + bytes.size() > buffer.capacity()) {
    buffer.reserve(std::min(std::max(buffer.capacity() * 2, buffer.size() + bytes.size()), limit));
  }
  buffer.append(bytes);
}

void append_read(GrowingBytes& buffer, std::string_view bytes, std::size_t) {
  buffer.append(bytes);
}

// Waits within `deadline` until bytes (or the end) can be read. False when the deadline
// passed or the socket failed.
asio::awaitable<bool> wait_readable(tcp::socket& socket, SocketDeadline& deadline) {
  boost::system::error_code ec;
  if (socket.available(ec) > 0 || ec) co_return !ec;
  deadline.arm();
  auto [wait_ec] =
      co_await socket.async_wait(tcp::socket::wait_read, asio::as_tuple(asio::use_awaitable));
  co_return !wait_ec && !deadline.expired();
}

// Reads once more into `buffer` within the deadline, never past `limit` bytes in all (the
// buffer grows no further than that either). Gives the byte count; 0 for end of stream
// (`at_eof` tells it apart), an error or the deadline.
template <class Buffer>
asio::awaitable<std::size_t> read_more(tcp::socket& socket, Buffer& buffer,
                                       SocketDeadline& deadline, std::size_t limit,
                                       bool* at_eof = nullptr) {
  if (deadline.expired() || buffer.size() >= limit) co_return 0;
  std::array<char, kReadChunk> chunk;
  const std::size_t most = std::min(kReadChunk, limit - buffer.size());
  auto [ec, n] = co_await read_some(socket, asio::buffer(chunk.data(), most), &deadline);
  if (at_eof) *at_eof = ec == asio::error::eof;
  if (ec || deadline.expired()) co_return 0;
  append_read(buffer, std::string_view(chunk.data(), n), limit);
  deadline.progress();
  co_return n;
}

// The room `buffer` may take once the next read_more() with `limit` is in: a string that
// grows takes at least twice its room.
std::size_t room_after_read(const std::string& buffer, std::size_t limit) {
  const std::size_t most = std::min(limit, buffer.size() + kReadChunk);
  return most <= buffer.capacity() ? buffer.capacity() : std::max(2 * buffer.capacity(), most);
}

// What waits unread on a socket before the first read of a head (within `limit`): nothing
// yet (a wake-up without bytes), a whole head within one read, a part of one, or the end.
// With a whole head, `head_bytes` is its length up to and with its CR LF CR LF: what is read
// before its token is checked, while what follows it stays unread.
struct FirstBytes {
  enum Kind { none, whole_head, part, end } kind = none;
  std::size_t head_bytes = 0;
};

FirstBytes peek_first_bytes(tcp::socket& socket, std::size_t limit) {
  std::array<char, kReadChunk> peek;
  const ssize_t n = ::recv(socket.native_handle(), peek.data(), std::min(kReadChunk, limit),
                           MSG_PEEK | MSG_DONTWAIT);
  if (n < 0) return {errno == EAGAIN || errno == EWOULDBLOCK ? FirstBytes::none : FirstBytes::end};
  if (n == 0) return {FirstBytes::end};
  const std::string_view bytes(peek.data(), static_cast<std::size_t>(n));
  const std::size_t head_end = find_head_end(bytes, 0);
  if (head_end == std::string_view::npos) return {FirstBytes::part};
  return {FirstBytes::whole_head, head_end + 4};
}

// Reads and drops what waits on the socket now, at most `most` bytes, without a buffer of the
// connection's own. Gives the byte count, and sets `over` at end of stream or on an error.
std::size_t drop_waiting(tcp::socket& socket, std::size_t most, bool& over) {
  std::array<char, kReadChunk> sink;
  std::size_t dropped = 0;
  while (dropped < most) {
    const ssize_t n = ::recv(socket.native_handle(), sink.data(),
                             std::min(sink.size(), most - dropped), MSG_DONTWAIT);
    if (n > 0) {
      dropped += static_cast<std::size_t>(n);
      continue;
    }
    over = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    break;
  }
  return dropped;
}

// Waits within `deadline` until the heads without the token have `room` for this one's.
// False when it is to close, or the deadline passed.
asio::awaitable<bool> room_for_head(UnprovenGuard& unproven, std::size_t room,
                                    SocketDeadline& deadline) {
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    const auto answer = unproven.ask_room(room);
    if (answer != UnprovenConnections::Room::wait)
      co_return answer == UnprovenConnections::Room::granted;
    deadline.arm();
    asio::steady_timer timer(co_await asio::this_coro::executor, pause);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (deadline.expired()) co_return false;
    pause = std::min(2 * pause, kRoomPause);
  }
}

// Half-closes, reads what the peer still sends (bounded) and drops it, then closes. A
// connection holds no buffer meanwhile: a crowd refused at once costs no more here than
// its sockets.
asio::awaitable<void> linger_close(tcp::socket& socket) {
  boost::system::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  if (!ec) {
    SocketDeadline deadline(socket, kDrainTime, kDrainTime);
    std::size_t drained = 0;
    bool over = false;
    while (drained < kDrainLimit && co_await wait_readable(socket, deadline)) {
      const std::size_t n = drop_waiting(socket, kDrainLimit - drained, over);
      if (over) break;
      drained += n;
      deadline.progress();
    }
  }
  socket.close(ec);
}

Answer run_plain_route(const RouteTable::Route* route, std::string_view body) {
  try {
    return route->sync(body);
  } catch (const std::exception&) {
    // a fault inside a route: the connection still gets one answer
  }
  return json_answer(500, std::string(kServerError));
}

// A plain route runs on the connection's loop when it is quick or nothing else waits there;
// otherwise on a route thread, so that the loop's other connections (a request still arriving, one
// not read yet, an answer still going out) are served meanwhile. An asynchronous route waits on
// other work and returns to the loop while it does.
asio::awaitable<Answer> run_route(const RouteTable::Route* route, std::string_view body,
                                  ConnectionLoops::Claim& claim,
                                  ConnectionLoops::RouteExecutor elsewhere) {
  if (route->sync) {
    const bool quick = route->quick && body.size() < kQuickBodyLimit;
    if (quick || !claim.others_unanswered()) co_return run_plain_route(route, body);
    claim.away(true);
    Answer answer = co_await asio::co_spawn(
        elsewhere,
        [route, body]() -> asio::awaitable<Answer> { co_return run_plain_route(route, body); },
        asio::use_awaitable);
    claim.away(false);
    co_return answer;
  }
  bool failed = false;
  Answer answer;
  try {
    answer = co_await route->async(body);
  } catch (const std::exception&) {
    failed = true;  // a fault inside a route: the connection still gets one answer
  }
  if (failed) answer = json_answer(500, std::string(kServerError));
  co_return answer;
}

void log_access(const ServerConfig& cfg, const RequestHead& head, std::uint16_t status) {
  if (!cfg.access_log) return;
  std::string_view path = head.path;
  path = path.substr(0, path.find('?'));
  cfg.access_log(AccessRecord{head.method, path, status, head.user_agent});
}

// A WebSocket request for a download: after the handshake the text goes out in binary
// messages, then a close with 1000; a download that fails closes with 4000 and its text.
// The request proves the token as the page request does (a WebSocket carries no header of
// the page's choosing). Gives the status written, for the access log.
asio::awaitable<std::uint16_t> serve_download(tcp::socket& socket, const RequestHead& head,
                                              const ServerConfig& cfg, UnprovenGuard& unproven,
                                              bool& large) {
  const std::string_view path = head.path;
  const DownloadHandler* handler = cfg.routes.find_download(path.substr(0, path.find('?')));
  Answer refusal;
  if (!page_request_has_token(head, cfg.session_token)) {
    refusal = json_answer(403, std::string(kForbidden));
  } else if (!handler || head.method != "GET") {
    refusal = json_answer(404, std::string(kNotFound));
  } else if (head.websocket_version != "13" || !is_websocket_key(head.websocket_key)) {
    refusal = error_answer(400, "Bad WebSocket handshake");
  }
  if (refusal.status != 200) {
    co_await write_answer(socket, refusal, cfg.limits.write_idle_timeout);
    co_return refusal.status;
  }
  unproven.proven();
  Result<std::shared_ptr<const std::string>> text = (*handler)(path);
  large = text && text.value()->size() >= cfg.limits.trim_after_bytes;
  (void)co_await serve_websocket_download(socket, head, std::move(text));
  co_return 101;
}

// Reads one request, answers it (or gives up), closes. Never throws.
asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<Shared> shared,
                                       std::shared_ptr<UnprovenConnections::Entry> entry,
                                       ConnectionLoops::Claim claim) {
  const ServerConfig& cfg = *shared->config;
  boost::system::error_code mode_ec;
  socket.non_blocking(true, mode_ec);
  if (mode_ec) co_return;
  UnprovenGuard unproven(*shared->unproven, std::move(entry), socket);
  if (unproven.evicted()) co_return;
  claim.waiting();     // started: until its request is in, the connection costs its loop nothing
  std::string buffer;  // grows as bytes arrive

  // The head, within the size limit, the head timeout and the idle limit. Reads stop one
  // byte past the limit: a head that has not ended by then is given up.
  std::size_t head_end = std::string::npos;
  {
    SocketDeadline deadline(socket, cfg.limits.head_timeout, cfg.limits.idle_timeout);
    HeadScan scan;
    const std::size_t limit = cfg.limits.head_limit + 1;
    for (;;) {
      // A connection waits for bytes without a read buffer (its head so far is all it
      // holds): an idle one costs little more than its descriptor. A head that is all there
      // at the first read is read at once, and only up to its end (what follows stays in the
      // system until the token is checked): it is proven or refused before the connection
      // waits again, so it holds nothing while others wait. Any other head takes more room,
      // for whatever its reads bring, only when the heads without the token have it, and
      // keeps it while it waits.
      if (!co_await wait_readable(socket, deadline)) co_return;
      const FirstBytes first =
          buffer.empty() ? peek_first_bytes(socket, limit) : FirstBytes{FirstBytes::part};
      if (first.kind == FirstBytes::none) continue;
      if (first.kind == FirstBytes::part &&
          !co_await room_for_head(unproven, room_after_read(buffer, limit), deadline))
        co_return;
      const std::size_t until = first.kind == FirstBytes::whole_head ? first.head_bytes : limit;
      if (co_await read_more(socket, buffer, deadline, until) == 0) co_return;
      unproven.active();
      head_end = scan.find(buffer);
      if (head_end != std::string::npos) break;
      if (unproven.ask_room(buffer.capacity()) != UnprovenConnections::Room::granted) co_return;
      if (buffer.size() > cfg.limits.head_limit) co_return;
    }
  }
  auto head = parse_request_head(std::string_view(buffer).substr(0, head_end));
  if (!head) co_return;

  Answer answer;
  bool refused = true;
  if (!is_own_origin(*head, shared->port)) {
    answer = json_answer(403, std::string(kForbidden));
  } else if (head->websocket) {
    bool large = false;
    log_access(cfg, *head, co_await serve_download(socket, *head, cfg, unproven, large));
    head.reset();
    std::string().swap(buffer);
    co_await linger_close(socket);
    if (large) give_back_memory();
    co_return;
  } else if (head->method == "GET" && (head->path == "/" || head->path.starts_with("/?"))) {
    if (page_request_has_token(*head, cfg.session_token)) {
      unproven.proven();
      answer = Answer{200, cfg.page_html, kPageContentType, true};
    } else {
      answer = json_answer(403, std::string(kForbidden));
    }
  } else if (head->path == "/favicon.ico") {
    answer = Answer{204, {}, kFaviconContentType, false};
  } else if (!token_equals(head->token, cfg.session_token)) {
    answer = json_answer(403, std::string(kForbidden));
  } else if (head->content_length > cfg.limits.body_cap) {
    co_return;  // far beyond anything the page sends
  } else {
    refused = false;
    unproven.proven();
  }

  GrowingBytes body_bytes;
  if (!refused) {
    // The body: what the head announced, or what arrived before the peer half-closed;
    // given up when the peer stops sending for the idle limit. The announced length bounds
    // the reads, not the room, which grows with the bytes that came.
    const std::size_t body_start = head_end + 4;
    const auto length = static_cast<std::size_t>(head->content_length);
    body_bytes.append(std::string_view(buffer).substr(body_start, length));
    SocketDeadline deadline(socket, std::nullopt, cfg.limits.idle_timeout);
    while (body_bytes.size() < length) {
      bool at_eof = false;
      if (co_await read_more(socket, body_bytes, deadline, length, &at_eof) == 0) {
        if (at_eof) break;
        co_return;
      }
    }
    const std::string_view body = body_bytes.view();

    claim.working();
    const RouteTable::Route* route = nullptr;
    if (head->method == "GET" || head->method == "POST")
      route = cfg.routes.find(head->method, head->path);
    if (route) {
      answer = co_await run_route(route, body, claim, shared->route_executor);
    } else {
      answer = json_answer(404, std::string(kNotFound));
    }
  }

  (void)co_await write_answer(socket, answer, cfg.limits.write_idle_timeout, cfg.escape_pool);
  claim.waiting();
  claim.answered();
  log_access(cfg, *head, answer.status);
  const bool large = std::max({buffer.capacity(), body_bytes.capacity(),
                               answer_owned_bytes(answer)}) >= cfg.limits.trim_after_bytes;
  head.reset();
  std::string().swap(buffer);
  body_bytes.clear();
  answer = Answer{};
  co_await linger_close(socket);
  if (large) give_back_memory();
}

}  // namespace

Server::Server(std::shared_ptr<const ServerConfig> config)
    : config_(std::move(config)),
      loops_(std::make_unique<ConnectionLoops>(config_->limits.connection_threads)),
      acceptor_(*loops_, config_->limits.accept_backoff) {}

Server::~Server() {
  // Nothing runs on the loops from here on; the acceptor goes first, then the loops with
  // whatever was still waiting on them.
  loops_->stop();
}

Result<std::shared_ptr<Server>> Server::start(std::shared_ptr<const ServerConfig> config) {
  auto server = std::make_shared<Server>(std::move(config));
  auto port = server->acceptor_.listen();
  if (!port) return fail("Failed to bind local RPC port: " + port.error());
  server->port_ = *port;
  auto shared =
      std::make_shared<Shared>(server->config_, server->port_, server->loops_->route_executor());
  server->acceptor_.start([shared](tcp::socket socket, ConnectionLoops::Claim claim) {
    auto ex = socket.get_executor();
    auto entry = shared->unproven->admit(ex);
    asio::co_spawn(ex,
                   serve_connection(std::move(socket), shared, std::move(entry), std::move(claim)),
                   [](std::exception_ptr) {
                     // Allocation failure inside one connection ends that connection only.
                   });
  });
  return server;
}

void Server::stop() {
  acceptor_.stop();
}

}  // namespace tarmel::rpc
