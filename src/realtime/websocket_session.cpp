#include "realtime/websocket_session.hpp"

#include <openssl/ssl.h>

#include <array>
#include <random>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "env/resolve.hpp"
#include "realtime/detail/close_frame_guard.hpp"
#include "realtime/session_task.hpp"
#include "realtime/websocket_request.hpp"

// GCC 12 reports the inlined release of Asio's coroutine frames as a mismatched
// new/delete pair; both come from Asio's own frame allocator (a known false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace tarmel::realtime {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Whatever way the task ends, texts sent afterwards are refused.
struct QueueCloser {
  std::shared_ptr<OutgoingQueue> queue;
  ~QueueCloser() { queue->close(); }
};

// How long a stopped session waits for the peer's answer to its close before it drops the
// connection.
constexpr std::chrono::milliseconds kCloseWait{1000};

void fail_connection(const SessionWriter& writer, const std::string& description) {
  writer.transition("Connection Failed", direction::sys, "error", "WebSocket error: " + description,
                    true);
}

std::vector<std::string_view> header_values(const websocket::response_type& answer,
                                            http::field name) {
  std::vector<std::string_view> values;
  for (auto it = answer.find(name); it != answer.end() && it->name() == name; ++it)
    values.emplace_back(it->value().data(), it->value().size());
  return values;
}

bool still_connected(const SessionWriter& writer) {
  std::lock_guard lock(writer.session()->mutex);
  return writer.session()->connected;
}

// The two directions of an open connection and the watch that ends them after a stop. All
// three run on the session's strand.
struct Relay {
  explicit Relay(const asio::any_io_executor& ex)
      : watch(ex, asio::steady_timer::time_point::max()) {}
  asio::steady_timer watch;
  int running = 2;  // the read and the write loop
  // A close frame was received or sent and the session has ended by it: the connection is
  // given kCloseWait to be closed by the server (after `reply`, when the close received still
  // needs its answer).
  bool closing = false;
  std::optional<std::uint16_t> reply;
};

// Marks one loop's end, however it ends: the queue is closed (so the write loop stops too)
// and the watch learns when both have ended.
struct LoopEnd {
  Relay& relay;
  OutgoingQueue& queue;
  ~LoopEnd() {
    queue.close();
    if (--relay.running == 0) relay.watch.cancel();
  }
};

// The session's ending after a close frame: its label and frame at once, sends refused from
// then on (the queue closes with it), and at most kCloseWait for all that is still to go over
// the connection (a write under way, the answer to the close, the server's end).
template <class Ws>
void end_by_close(Ws& ws, Relay& relay, const SessionWriter& writer, std::string label,
                  std::string_view event_type, std::string data,
                  std::optional<std::uint16_t> reply) {
  if (!writer.transition(std::move(label), direction::sys, event_type, std::move(data), true))
    return;
  beast::get_lowest_layer(ws).expires_after(kCloseWait);
  relay.closing = true;
  relay.reply = reply;
}

// Reads until the connection ends. A stop does not cut a read short: the close it starts
// ends the read (or the watch drops the connection).
template <class Ws>
asio::awaitable<void> read_loop(Ws& ws, Relay& relay, std::shared_ptr<OutgoingQueue> queue,
                                SessionWriter writer) {
  co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
  LoopEnd end{relay, *queue};
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
    const std::optional<detail::ReceivedClose>& received = ws.next_layer().scanner().close();
    if (ec == websocket::error::closed && received && received->fault) {
      end_by_close(ws, relay, writer, "Closed with Error", "error",
                   "Receive error: " + describe_websocket_error(received->fault),
                   received->reply_code);
      co_return;
    }
    if (ec == websocket::error::closed) {
      // A close frame without payload carries no reason at all.
      std::string reason = "Normal closure";
      if (received && received->code) {
        reason = received->reason;
      } else if (!received && ws.reason().code != websocket::close_code::none) {
        reason.assign(ws.reason().reason.data(), ws.reason().reason.size());
      }
      end_by_close(ws, relay, writer, "Closed", "close", "Connection closed: " + reason,
                   received ? std::optional(received->reply_code) : std::nullopt);
      co_return;
    }
    if (ec == asio::error::eof) {
      writer.transition("Closed", direction::sys, "close", "Remote peer closed socket", true);
      co_return;
    }
    if (ec) {
      std::string data = "Receive error: " + describe_websocket_error(ec);
      // The client failed the connection with a close frame of its own.
      if (ws.next_layer().closing_handshake_ended()) {
        end_by_close(ws, relay, writer, "Closed with Error", "error", std::move(data),
                     std::nullopt);
      } else {
        writer.transition("Closed with Error", direction::sys, "error", std::move(data), true);
      }
      co_return;
    }
    std::string data = ws.got_text() ? beast::buffers_to_string(buffer.data())
                                     : "<binary " + std::to_string(n) + " bytes>";
    const char* type = ws.got_text() ? "text" : "binary";
    buffer.consume(buffer.size());
    writer.update([&](StreamSession& s) {
      if (s.connected) push_frame(s, direction::in, type, std::move(data));
    });
  }
}

// After a close: the answer to a close received, then the server's end of the connection
// awaited (a TLS peer's close_notify first), all within the time end_by_close set; then the
// connection is closed whatever the server does.
template <class Ws>
asio::awaitable<void> finish_close(Ws& ws, const Relay& relay) {
  auto& inner = ws.next_layer().next_layer();
  if (relay.reply) {
    std::array<unsigned char, 8> frame{0x88, 0x82};  // a final close frame, masked, 2 bytes
    std::random_device random;
    for (std::size_t i = 2; i < 6; ++i) frame[i] = static_cast<unsigned char>(random());
    frame[6] = static_cast<unsigned char>((*relay.reply >> 8) ^ frame[2]);
    frame[7] = static_cast<unsigned char>((*relay.reply & 0xFF) ^ frame[3]);
    auto [ec, n] = co_await asio::async_write(inner, asio::buffer(frame), use_tuple);
    (void)ec;
    (void)n;
  }
  if constexpr (requires { inner.async_shutdown(use_tuple); }) {
    auto [ec] = co_await inner.async_shutdown(use_tuple);
    (void)ec;
  } else {
    std::array<char, 512> sink;
    for (;;) {
      auto [ec, n] = co_await inner.async_read_some(asio::buffer(sink), use_tuple);
      (void)n;
      if (ec) break;
    }
  }
  beast::close_socket(beast::get_lowest_layer(ws));
}

// Sends the queued texts while the session is connected. When it is not any more (a stop,
// or the read loop saw the end) and the connection is still open, sends a close with 1000
// and waits for the peer's.
template <class Ws>
asio::awaitable<void> write_loop(Ws& ws, Relay& relay, std::shared_ptr<OutgoingQueue> queue,
                                 SessionWriter writer) {
  co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
  LoopEnd end{relay, *queue};
  for (;;) {
    std::optional<std::string> text = co_await queue->receive();
    if (!text || !still_connected(writer)) break;
    ws.text(true);
    auto [ec, n] = co_await ws.async_write(asio::buffer(*text), use_tuple);
    (void)n;
    if (ec) {
      // A write cut short by the session's end (a close) is not a send failure.
      if (writer.transition("Send Error", direction::sys, "error",
                            "Send failed: " + describe_websocket_error(ec), true))
        beast::close_socket(beast::get_lowest_layer(ws));  // ends the read loop
      co_return;
    }
  }
  if (!ws.is_open()) co_return;
  auto [ec] = co_await ws.async_close(websocket::close_code::normal, use_tuple);
  (void)ec;
}

// Waits for a stop (the abort's cancellation) or for both loops to end. After a stop it
// gives the close kCloseWait, then drops the connection, whatever is still going on it.
template <class Ws>
asio::awaitable<void> stop_watch(Ws& ws, Relay& relay) {
  try {
    co_await relay.watch.async_wait(use_tuple);
  } catch (const boost::system::system_error&) {
    // Stopped before the wait began.
  }
  co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
  if (relay.running == 0) co_return;
  relay.watch.expires_after(kCloseWait);
  co_await relay.watch.async_wait(use_tuple);
  if (relay.running > 0) beast::close_socket(beast::get_lowest_layer(ws));
}

// Handshake on a connected stream, then both directions at once until both have ended.
template <class Ws>
asio::awaitable<void> open_and_relay(Ws& ws, const url::Url& url,
                                     std::vector<http_client::WireHeader> headers,
                                     std::shared_ptr<OutgoingQueue> queue, SessionWriter writer) {
  ws.read_message_max(kMaxMessageBytes);
  ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
    req.erase(http::field::user_agent);
    for (const auto& h : headers) req.set(h.name, h.value);
  }));
  websocket::response_type answer;
  auto [ec] =
      co_await ws.async_handshake(answer, url.host_with_port(), url.path_and_query(), use_tuple);
  if (ec) {
    // A refused upgrade is read up to the end of its head only: its status is the scanner's
    // where the reader stopped before the answer was whole.
    const auto& scanner = ws.next_layer().scanner();
    fail_connection(
        writer, ec == websocket::error::upgrade_declined
                    ? "HTTP error: " + status_with_reason(
                                           scanner.declined_status().value_or(answer.result_int()))
                    : describe_websocket_error(ec));
    co_return;
  }
  std::optional<std::string> fault =
      subprotocol_fault(headers, header_values(answer, http::field::sec_websocket_protocol));
  if (!fault)
    fault = extension_fault(headers, header_values(answer, http::field::sec_websocket_extensions));
  if (fault) {
    fail_connection(writer, *fault);
    co_return;
  }
  const std::string status = status_with_reason(answer.result_int());
  if (!writer.transition("Connected (" + status + ")", direction::sys, "open",
                         "Connected to " + url.href() + " (" + status + ")", false))
    co_return;

  auto ex = co_await asio::this_coro::executor;
  Relay relay(ex);
  auto [order, e1, e2, e3] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(ex, read_loop(ws, relay, queue, writer), asio::deferred),
          asio::co_spawn(ex, write_loop(ws, relay, queue, writer), asio::deferred),
          asio::co_spawn(ex, stop_watch(ws, relay), asio::deferred))
          .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  (void)order;
  for (const std::exception_ptr& e : {e1, e2, e3})
    if (e) std::rethrow_exception(e);
  if (relay.closing && !writer.task().is_aborted()) co_await finish_close(ws, relay);
}

std::string resolver_host(const url::Url& url) {
  std::string host = url.host();
  if (url.host_kind() == url::HostKind::Ipv6 && host.size() >= 2)
    host = host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

std::string describe_websocket_error(const boost::system::error_code& ec) {
  static const auto& ws_category = websocket::make_error_code(websocket::error::closed).category();
  static const auto& http_category = http::make_error_code(http::error::end_of_stream).category();
  const std::string message = ec.message();
  if (ec.category() == asio::error::get_ssl_category() ||
      ec.category() == ssl::error::get_stream_category())
    return "TLS error: " + message;
  if (ec.category() == ws_category) {
    if (ec == websocket::error::closed) return "Connection closed normally";
    if (ec == websocket::error::bad_frame_payload || ec == websocket::error::bad_close_payload)
      return "UTF-8 encoding error";
    if (ec == websocket::error::message_too_big || ec == websocket::error::buffer_overflow)
      return "Space limit exceeded: " + message;
    return "WebSocket protocol error: " + message;
  }
  if (ec.category() == http_category) {
    if (ec == http::error::header_limit || ec == http::error::body_limit ||
        ec == http::error::buffer_overflow)
      return "Space limit exceeded: " + message;
    return "HTTP format error: " + message;
  }
  return "IO error: " + message;
}

asio::awaitable<void> run_websocket_session(url::Url url,
                                            std::vector<http_client::WireHeader> headers,
                                            std::shared_ptr<OutgoingQueue> queue,
                                            SessionWriter writer, WebSocketOptions options) {
  QueueCloser closer{queue};
  const bool secure = url.scheme() == "wss";
  if (url.scheme() != "ws" && !secure) {
    const std::string what = "URL error: URL scheme not supported";
    writer.transition("Invalid handshake: " + what, direction::sys, "error",
                      "Invalid WebSocket request: " + what, true);
    co_return;
  }
  auto ex = co_await asio::this_coro::executor;
  const std::string host = resolver_host(url);
  const std::uint16_t port = url.port_or_known_default().value_or(secure ? 443 : 80);

  tcp::resolver resolver(ex);
  auto [rec, endpoints] = co_await resolver.async_resolve(host, std::to_string(port), use_tuple);
  if (rec) {
    fail_connection(writer, describe_websocket_error(rec));
    co_return;
  }

  if (!secure) {
    websocket::stream<detail::CloseFrameGuard<beast::tcp_stream>> ws(ex);
    auto [cec, ep] = co_await beast::get_lowest_layer(ws).async_connect(endpoints, use_tuple);
    (void)ep;
    if (cec) {
      fail_connection(writer, describe_websocket_error(cec));
      co_return;
    }
    co_await open_and_relay(ws, url, std::move(headers), queue, writer);
    co_return;
  }

  ssl::context ctx(ssl::context::tls_client);
  boost::system::error_code ca_ec;
  if (options.ca_file.empty()) {
    ctx.set_default_verify_paths(ca_ec);
  } else {
    ctx.load_verify_file(options.ca_file, ca_ec);
  }
  if (ca_ec) {
    fail_connection(writer, describe_websocket_error(ca_ec));
    co_return;
  }
  ctx.set_verify_mode(ssl::verify_peer);
  websocket::stream<detail::CloseFrameGuard<beast::ssl_stream<beast::tcp_stream>>> ws(ex, ctx);
  auto& tls = ws.next_layer().next_layer();
  // Server name indication for names; addresses are checked against the certificate's IPs.
  if (url.host_kind() == url::HostKind::Domain &&
      SSL_set_tlsext_host_name(tls.native_handle(), host.c_str()) != 1) {
    fail_connection(writer, "TLS error: the server name could not be set");
    co_return;
  }
  tls.set_verify_callback(ssl::host_name_verification(host));
  auto [cec, ep] = co_await beast::get_lowest_layer(ws).async_connect(endpoints, use_tuple);
  (void)ep;
  if (cec) {
    fail_connection(writer, describe_websocket_error(cec));
    co_return;
  }
  auto [hec] = co_await tls.async_handshake(ssl::stream_base::client, use_tuple);
  if (hec) {
    fail_connection(writer, describe_websocket_error(hec));
    co_return;
  }
  co_await open_and_relay(ws, url, std::move(headers), queue, writer);
}

std::optional<std::string> start_websocket_stream(StreamTable& streams, const std::string& id,
                                                  const asio::any_io_executor& executor,
                                                  const ApiRequest& request,
                                                  const std::optional<Environment>& env,
                                                  WebSocketOptions options) {
  streams.stop_earlier(id);
  Result<url::Url> target = websocket_connection_url(request, env);
  if (!target.ok()) return target.error();
  std::vector<http_client::WireHeader> headers =
      handshake_headers(env::resolve_request(request, env));

  auto session = std::make_shared<StreamSession>();
  session->kind = "ws";
  session->status_label = "Connecting WebSocket...";
  auto queue = std::make_shared<OutgoingQueue>(executor, kMaxQueuedBytes);
  session->outgoing = queue;
  launch_session(
      streams, id, executor, std::move(session),
      [url = std::move(target.value()), headers = std::move(headers), queue = std::move(queue),
       options = std::move(options)](SessionWriter writer) mutable {
        return run_websocket_session(std::move(url), std::move(headers), std::move(queue),
                                     std::move(writer), std::move(options));
      });
  return std::nullopt;
}

}  // namespace tarmel::realtime
