// Fuzzes the loopback server's head reading as a local client can feed it. The bytes arrive
// in reads cut by the first input bytes: the head's end is found at the same offset as in
// the whole (and only once the read holding it is in), whatever follows it (a body, a second
// pipelined head); the head read from the parts equals the head read from the whole. Every
// field is valid UTF-8, the method and path hold no white space, and a head written back from
// the fields reads as the same head. The access checks run on every head.
//
// Input: four bytes of read sizes (1 to 64, used in turn), then the bytes of the connection.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/unicode.hpp"
#include "check.hpp"
#include "cost.hpp"
#include "json/utf8.hpp"
#include "rpc/access.hpp"
#include "rpc/http_head.hpp"

namespace {

using tarmel::rpc::RequestHead;

// A head holds its fields' texts; a repeated Host or Origin line is one string each.
constexpr tarmel::fuzz::CostBound kHeadCost{{16, 16 * tarmel::fuzz::KiB},
                                            {12, 16 * tarmel::fuzz::KiB}};

bool same(const RequestHead& a, const RequestHead& b) {
  return a.method == b.method && a.path == b.path && a.content_length == b.content_length &&
         a.token == b.token && a.hosts == b.hosts && a.origins == b.origins &&
         a.user_agent == b.user_agent && a.websocket == b.websocket &&
         a.websocket_key == b.websocket_key && a.websocket_version == b.websocket_version;
}

bool has_white_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const tarmel::Utf8Char c = tarmel::decode_utf8(s, i);
    if (tarmel::is_white_space(c.value)) return true;
    i += c.length;
  }
  return false;
}

bool valid_field(std::string_view s) {
  return tarmel::json::is_valid_utf8(s) && s.find('\n') == std::string_view::npos &&
         tarmel::trim(s).size() == s.size();
}

// A head holding exactly the fields read.
std::string write_head(const RequestHead& h) {
  std::string out = h.method + " " + h.path + " HTTP/1.1\r\n";
  for (const std::string& host : h.hosts) out += "Host: " + host + "\r\n";
  for (const std::string& origin : h.origins) out += "Origin: " + origin + "\r\n";
  if (!h.token.empty()) out += "X-Quellon-Token: " + h.token + "\r\n";
  if (!h.user_agent.empty()) out += "User-Agent: " + h.user_agent + "\r\n";
  out += "Content-Length: " + std::to_string(h.content_length) + "\r\n";
  if (h.websocket) out += "Upgrade: websocket\r\n";
  if (!h.websocket_key.empty()) out += "Sec-WebSocket-Key: " + h.websocket_key + "\r\n";
  if (!h.websocket_version.empty()) out += "Sec-WebSocket-Version: " + h.websocket_version + "\r\n";
  return out;
}

// Decimal text of an unsigned 64-bit number: optional '+', then one or more ASCII digits.
std::optional<std::uint64_t> reference_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned __int128 v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > UINT64_MAX) return std::nullopt;
  }
  return static_cast<std::uint64_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarmel::rpc;
  if (size < 4) return 0;
  const std::uint8_t* cuts = data;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 4, size - 4);
  CHECK(parse_u64_text(stream) == reference_u64(stream));

  const std::size_t end = find_head_end(stream, 0);
  CHECK(end == stream.find("\r\n\r\n"));

  // The reads as the server makes them, searching only what is new.
  HeadScan scan;
  std::string buffer;
  std::size_t found = std::string_view::npos;
  for (std::size_t k = 0, at = 0; at < stream.size() && found == std::string_view::npos; ++k) {
    const std::size_t n = std::min<std::size_t>(1 + cuts[k % 4] % 64, stream.size() - at);
    buffer.append(stream.substr(at, n));
    at += n;
    found = scan.find(buffer);
    CHECK(found == std::string_view::npos ? end == std::string_view::npos || end + 4 > at
                                          : found == end);
  }
  CHECK(found == end);
  if (end == std::string_view::npos) return 0;

  const std::optional<RequestHead> head =
      tarmel::fuzz::measured("fuzz_http_head", "parse_request_head", end, kHeadCost,
                             [&] { return parse_request_head(stream.substr(0, end)); });
  const std::optional<RequestHead> from_parts =
      parse_request_head(std::string_view(buffer).substr(0, found));
  CHECK(head.has_value() == (end > 0) && from_parts.has_value() == head.has_value());
  if (!head) return 0;
  CHECK(same(*head, *from_parts));

  CHECK(!head->method.empty() && !head->path.empty());
  CHECK(tarmel::json::is_valid_utf8(head->method) && !has_white_space(head->method));
  CHECK(tarmel::json::is_valid_utf8(head->path) && !has_white_space(head->path));
  for (const std::string& s : head->hosts) CHECK(valid_field(s));
  for (const std::string& s : head->origins) CHECK(valid_field(s));
  CHECK(valid_field(head->token) && valid_field(head->user_agent));
  CHECK(valid_field(head->websocket_key) && valid_field(head->websocket_version));

  const std::optional<RequestHead> again = parse_request_head(write_head(*head));
  CHECK(again && same(*head, *again));

  CHECK(token_equals(head->token, head->token) == !head->token.empty());
  if (is_own_origin(*head, 8080)) CHECK(head->hosts.size() == 1);
  (void)page_request_has_token(*head, "0f3d6a52-6a5e-4c1b-9d0e-7d1c2b3a4f50");
  return 0;
}
