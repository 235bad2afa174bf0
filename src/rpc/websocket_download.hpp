#pragma once
// The server side of a one-way WebSocket: the page asks for a large text by a WebSocket and
// gets it in a few large binary messages, then a normal close. (A fetched body reaches a
// WebKit page in pieces of a few kilobytes, one message between its processes each, and a
// busy page falls behind them; a WebSocket message arrives whole.)

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "rpc/http_head.hpp"

namespace tarmel::rpc {

// The largest message the text is cut into.
inline constexpr std::size_t kWebSocketMessageBytes = 1u << 20;

// A key the handshake accepts: base64 text of 16 bytes (24 characters, "==" at the end).
bool is_websocket_key(std::string_view key);

// Takes over the connection whose handshake `head` was already read (and checked: a GET
// with version 13 and a well-formed key): switches protocols, sends `text` in binary messages
// of at most kWebSocketMessageBytes and closes with 1000, or closes with 4000 and the
// failure's text. Meanwhile the peer's pings are answered and its close ends the download.
// Waits about a second for the peer's answer to the close. True when the whole text went out
// and the peer answered the close (so it read every message). Never throws.
boost::asio::awaitable<bool> serve_websocket_download(
    boost::asio::ip::tcp::socket& socket, const RequestHead& head,
    Result<std::shared_ptr<const std::string>> text);

// A close reason cut to what a control frame carries (123 bytes), at a character boundary.
std::string_view close_reason_text(std::string_view reason);

// The value of the first `name=` parameter in the query of `path` (as sent, not decoded).
std::optional<std::string_view> query_parameter(std::string_view path, std::string_view name);

}  // namespace tarmel::rpc
