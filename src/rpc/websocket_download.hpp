#pragma once
// The server side of a one-way WebSocket: the page asks for a large text by a WebSocket and
// gets it in a few large binary messages, then a normal close. (A fetched body reaches a
// WebKit page in pieces of a few kilobytes, one message between its processes each, and a
// busy page falls behind them; a WebSocket message arrives whole.)

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarmel::rpc {

// The largest message the text is cut into.
inline constexpr std::size_t kWebSocketMessageBytes = 1u << 20;

// Sec-WebSocket-Accept for a Sec-WebSocket-Key: base64 of the SHA-1 of the key and the
// protocol's fixed text.
std::string websocket_accept(std::string_view key);

// A key the handshake accepts: base64 text of 16 bytes (24 characters, "==" at the end).
bool is_websocket_key(std::string_view key);

// The 101 answer that switches the connection over.
std::string websocket_switch_head(std::string_view key);

// The head of an unmasked, final frame with this opcode and payload length.
std::string websocket_frame_head(std::uint8_t opcode, std::uint64_t length);
inline constexpr std::uint8_t kWsBinary = 0x2;
inline constexpr std::uint8_t kWsClose = 0x8;

// A whole close frame: the code and a reason cut to fit a control frame (at a character
// boundary).
std::string websocket_close_frame(std::uint16_t code, std::string_view reason);

// The value of the first `name=` parameter in the query of `path` (as sent, not decoded).
std::optional<std::string_view> query_parameter(std::string_view path, std::string_view name);

}  // namespace tarmel::rpc
