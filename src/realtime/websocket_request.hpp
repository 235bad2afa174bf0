#pragma once
// What a WebSocket session connects to and with which headers, from the request as edited.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "env/env_ref.hpp"
#include "http_client/wire_request.hpp"
#include "model/request.hpp"
#include "url/url.hpp"

namespace tarmel::realtime {

// The typed address with a ws or wss scheme: "ws://" and "wss://" kept; "http://" → "ws://",
// "https://" → "wss://"; ":port…" → "ws://localhost:port…"; text starting (in any case) with
// localhost, 127. or 0.0.0.0 → "ws://" in front; anything else → "wss://" in front.
std::string normalize_websocket_url(std::string_view text);

// The connection URL: the URL substituted, trimmed, normalised and parsed, with the enabled
// params rows and a query-placed API key appended. Errors: "WebSocket URL is empty.",
// "Invalid WebSocket URL: {parser's text}".
Result<url::Url> websocket_connection_url(const ApiRequest& request, env::EnvRef env);

// The headers set on the opening handshake, in order, each replacing an earlier one of the
// same name (ASCII case ignored): the header rows, then the authorisation. Rows and
// authorisation values that are not valid header names or values are left out.
std::vector<http_client::WireHeader> handshake_headers(const ApiRequest& resolved);

// A server may only choose a subprotocol that the handshake offered (the comma-separated
// Sec-WebSocket-Protocol of `sent`), and at most one. `chosen` holds the values of the
// answer's Sec-WebSocket-Protocol headers. The fault's description, or none.
std::optional<std::string> subprotocol_fault(const std::vector<http_client::WireHeader>& sent,
                                             const std::vector<std::string_view>& chosen);

// Likewise for extensions: every extension the answer's Sec-WebSocket-Extensions headers
// (`chosen`) name must have been named in the handshake's own Sec-WebSocket-Extensions. The
// fault's description, or none.
std::optional<std::string> extension_fault(const std::vector<http_client::WireHeader>& sent,
                                           const std::vector<std::string_view>& chosen);

}  // namespace tarmel::realtime
