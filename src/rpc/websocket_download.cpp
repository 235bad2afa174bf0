#include "rpc/websocket_download.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>

// GCC 12 reports the inlined release of Asio's coroutine frames as a mismatched
// new/delete pair; both come from Asio's own frame allocator (a known false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace tarmel::rpc {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using Ws = websocket::stream<asio::ip::tcp::socket&>;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// How long the peer has to answer the handshake's and the close's writes and reads.
constexpr std::chrono::seconds kHandshakeTime{1};
// The page sends nothing but control frames; a message of its own is read and dropped.
constexpr std::size_t kPeerMessageMax = 64 * 1024;

// Reads until the connection ends: control frames are handled while a read is pending.
asio::awaitable<void> read_until_closed(Ws& ws) {
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
    if (ec) co_return;
    buffer.consume(n);
  }
}

// True when every message went out and the peer answered the close: it read them all.
asio::awaitable<bool> send_and_close(Ws& ws, Result<std::shared_ptr<const std::string>> text) {
  websocket::close_reason reason(websocket::close_code::normal);
  if (text) {
    ws.binary(true);
    const std::string_view body = *text.value();
    for (std::size_t at = 0; at < body.size(); at += kWebSocketMessageBytes) {
      const std::string_view piece = body.substr(at, kWebSocketMessageBytes);
      auto [ec, n] = co_await ws.async_write(asio::buffer(piece.data(), piece.size()), use_tuple);
      if (ec) co_return false;  // the peer closed or went away: the read loop ends as well
    }
  } else {
    reason = websocket::close_reason(static_cast<websocket::close_code>(4000),
                                     close_reason_text(text.error()));
  }
  const bool sent = text.ok();
  text = fail("");  // the text's share goes before the close waits for the peer
  auto [ec] = co_await ws.async_close(reason, use_tuple);
  co_return sent && !ec;
}

}  // namespace

asio::awaitable<bool> serve_websocket_download(asio::ip::tcp::socket& socket,
                                               const RequestHead& head,
                                               Result<std::shared_ptr<const std::string>> text) {
  Ws ws(socket);
  ws.set_option(
      websocket::stream_base::timeout{kHandshakeTime, websocket::stream_base::none(), false});
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& res) { res.erase(http::field::server); }));
  ws.auto_fragment(false);
  ws.read_message_max(kPeerMessageMax);

  http::request<http::empty_body> req{http::verb::get, head.path, 11};
  if (!head.hosts.empty()) req.set(http::field::host, head.hosts.front());
  req.set(http::field::upgrade, "websocket");
  req.set(http::field::connection, "Upgrade");
  req.set(http::field::sec_websocket_key, head.websocket_key);
  req.set(http::field::sec_websocket_version, head.websocket_version);
  auto [ec] = co_await ws.async_accept(req, use_tuple);
  if (ec) co_return false;

  auto ex = co_await asio::this_coro::executor;
  auto [order, e1, e2, whole] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(ex, read_until_closed(ws), asio::deferred),
          asio::co_spawn(ex, send_and_close(ws, std::move(text)), asio::deferred))
          .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  (void)order;
  (void)e1;
  co_return !e2 && whole;
}

bool is_websocket_key(std::string_view key) {
  if (key.size() != 24 || key.substr(22) != "==") return false;
  for (std::size_t i = 0; i < 22; ++i) {
    const char c = key[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '/';
    if (!ok) return false;
  }
  return true;
}

std::string_view close_reason_text(std::string_view reason) {
  if (reason.size() <= 123) return reason;
  std::size_t end = 123;
  while (end > 0 && (static_cast<unsigned char>(reason[end]) & 0xC0) == 0x80) --end;
  return reason.substr(0, end);
}

std::optional<std::string_view> query_parameter(std::string_view path, std::string_view name) {
  auto q = path.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = path.substr(q + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (pair.size() > name.size() && pair.substr(0, name.size()) == name &&
        pair[name.size()] == '=') {
      return pair.substr(name.size() + 1);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace tarmel::rpc
