#pragma once
// WebSocket sessions: a connection of their own (not through the shared HTTP client) that
// relays the texts the page queues to the server and logs what the server sends.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http_client/wire_request.hpp"
#include "model/collection.hpp"
#include "model/request.hpp"
#include "realtime/stream_table.hpp"
#include "url/url.hpp"

namespace tarmel::realtime {

struct WebSocketOptions {
  // Trusted roots for wss, as a PEM file; empty: the system's store.
  std::string ca_file;
};

// Stops a session under `id`, builds the connection URL (errors: "WebSocket URL is empty.",
// "Invalid WebSocket URL: {}"), creates the session "Connecting WebSocket..." with its
// outgoing queue, starts its task on `executor` and enters it under `id`. Never waits for
// the connection.
std::optional<std::string> start_websocket_stream(StreamTable& streams, const std::string& id,
                                                  const boost::asio::any_io_executor& executor,
                                                  const ApiRequest& request,
                                                  const std::optional<Environment>& env,
                                                  WebSocketOptions options = {});

// The session's task: connect, handshake with `headers` (a subprotocol the server chose must
// have been offered), then relay until the connection ends or fails, or the session is
// stopped: then a close with 1000 goes out and the peer's answer is awaited for a second.
boost::asio::awaitable<void> run_websocket_session(url::Url url,
                                                   std::vector<http_client::WireHeader> headers,
                                                   std::shared_ptr<OutgoingQueue> queue,
                                                   SessionWriter writer, WebSocketOptions options);

// The client's description of a failure: "IO error: …", "TLS error: …", "HTTP format
// error: …", "WebSocket protocol error: …", "Space limit exceeded: …", "UTF-8 encoding
// error", "Connection closed normally".
std::string describe_websocket_error(const boost::system::error_code& ec);

}  // namespace tarmel::realtime
