#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarmel::rpc {

// What the server takes from one request head (the bytes before CR LF CR LF).
struct RequestHead {
  std::string method = "GET";  // first token of the request line, as sent
  std::string path = "/";      // second token, as sent (query included)
  std::uint64_t content_length = 0;
  std::string token;                 // value of the last X-Quellon-Token header; empty: none
  std::vector<std::string> hosts;    // every Host value, in order
  std::vector<std::string> origins;  // every Origin value, in order
  std::string user_agent;
  // A WebSocket handshake: an Upgrade header naming websocket, and the key and version.
  bool websocket = false;
  std::string websocket_key;
  std::string websocket_version;
};

// Offset of the first CR LF CR LF in `buffer` at or after `from`, or npos.
std::size_t find_head_end(std::string_view buffer, std::size_t from);

// Looks for the end of a head in a buffer that grows as reads arrive: each call searches
// only the bytes the calls before it could not rule out (a terminator may straddle two
// reads), so a head that arrives in parts costs what one search of it costs.
class HeadScan {
 public:
  // Offset of the first CR LF CR LF in `buffer`, or npos; `buffer` holds what the previous
  // call saw, and perhaps more bytes after it.
  std::size_t find(std::string_view buffer);

 private:
  std::size_t searched_ = 0;  // no terminator starts before this offset
};

// Parses a head. The text is read as UTF-8 with ill-formed bytes replaced; lines end at
// LF (one CR before it is dropped); a request line without tokens means GET /; header
// names and values are trimmed of Unicode white space; a line without ':' is skipped.
// Gives none for an empty head.
std::optional<RequestHead> parse_request_head(std::string_view head);

// Decimal text of an unsigned 64-bit number: optional '+', then one or more ASCII digits.
std::optional<std::uint64_t> parse_u64_text(std::string_view text);

}  // namespace tarmel::rpc
