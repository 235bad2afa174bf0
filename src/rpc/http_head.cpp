/*
 * Reads an HTTP request head from raw bytes. find_head_end and HeadScan find the CR LF CR LF that
 * ends a head in a buffer that keeps growing, and parse_request_head turns the bytes before it
 * into a RequestHead. Parsing first repairs the text to UTF-8 and then walks it line by line.
 * Method and path come from the first line, and header names are matched case-insensitively in
 * ASCII only. HeadScan keeps the offset already searched, so each call on a longer buffer skips
 * the bytes already ruled out.
 */
#include "rpc/http_head.hpp"

#include "base/unicode.hpp"
#include "json/utf8.hpp"

#include <cstring>

namespace tarmel::rpc {
namespace {

// The case fold covers only A to Z, so every other byte, non-ASCII included, must match exactly.
bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Splits at runs of Unicode white space, dropping empty pieces; stops after `max` pieces.
std::vector<std::string_view> split_white(std::string_view s, std::size_t max) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = std::string_view::npos;
  // Splitting stops once max pieces are taken, so for the request line the bytes after the path,
  // such as the version, are never scanned.
  while (i < s.size() && out.size() < max) {
    const Utf8Char c = decode_utf8(s, i);
    const std::size_t len = c.length;
    const bool white = is_white_space(c.value);
    if (white && start != std::string_view::npos) {
      out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!white && start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  // A piece still open at the end of the text counts only when there is room under max.
  if (start != std::string_view::npos && out.size() < max) out.push_back(s.substr(start));
  return out;
}

}  // namespace

std::size_t find_head_end(std::string_view buffer, std::size_t from) {
  // Fewer than 4 bytes after from cannot hold a terminator, and this check also keeps
  // buffer.size() - 4 from wrapping below zero.
  if (buffer.size() < 4 || from > buffer.size() - 4) return std::string_view::npos;
  const char* base = buffer.data();
  const char* p = base + from;
  const char* end = base + buffer.size();
  while (p + 4 <= end) {
    // Only the first end - p - 3 bytes are searched for CR, so any CR found always has three bytes
    // after it to compare.
    const void* cr = std::memchr(p, '\r', static_cast<std::size_t>(end - p - 3));
    if (!cr) return std::string_view::npos;
    p = static_cast<const char*>(cr);
    if (p[1] == '\n' && p[2] == '\r' && p[3] == '\n') return static_cast<std::size_t>(p - base);
    ++p;
  }
  return std::string_view::npos;
}

std::size_t HeadScan::find(std::string_view buffer) {
  const std::size_t end = find_head_end(buffer, searched_);
  // On a miss, the next search restarts 3 bytes before the end, because a CR LF CR at the tail may
  // be completed by the next read. On a hit, searched_ is left as it was.
  if (end == std::string_view::npos) searched_ = buffer.size() < 3 ? 0 : buffer.size() - 3;
  return end;
}

std::optional<std::uint64_t> parse_u64_text(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // This rejects the digit that would overflow, since v * 10 + d fits only while v is at most
    // (UINT64_MAX - d) / 10. For example, 18446744073709551615 passes, but 18446744073709551616
    // fails at its last digit.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<RequestHead> parse_request_head(std::string_view raw) {
  if (raw.empty()) return std::nullopt;
  // Lines are cut from this repaired copy, so every string stored in head comes from valid UTF-8.
  const std::string text = json::to_utf8_lossy(raw);
  RequestHead head;
  bool first = true;
  std::size_t pos = 0;
  // Allowing pos to equal the size lets an empty last line after a trailing LF be visited; the
  // break below ends the loop.
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = nl == std::string::npos ? std::string_view(text).substr(pos)
                                                    : std::string_view(text).substr(pos, nl - pos);
    // Only a line ended by LF loses a trailing CR. A last line without LF keeps its CR.
    if (nl != std::string::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      first = false;
      auto tokens = split_white(line, 2);
      // Missing tokens leave the defaults GET and /.
      if (tokens.size() > 0) head.method = std::string(tokens[0]);
      if (tokens.size() > 1) head.path = std::string(tokens[1]);
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view name = trim(line.substr(0, colon));
      std::string_view value = trim(line.substr(colon + 1));
      if (iequals_ascii(name, "content-length")) {
        // A malformed or overflowing value becomes 0 rather than failing the parse. A repeated
        // header overwrites the earlier one, so the last one wins.
        head.content_length = parse_u64_text(value).value_or(0);
      } else if (iequals_ascii(name, "x-quellon-token")) {
        head.token = std::string(value);
      } else if (iequals_ascii(name, "host")) {
        // Repeated Host and Origin headers are all kept, in order.
        head.hosts.emplace_back(value);
      } else if (iequals_ascii(name, "origin")) {
        head.origins.emplace_back(value);
      } else if (iequals_ascii(name, "user-agent")) {
        head.user_agent = std::string(value);
      } else if (iequals_ascii(name, "upgrade")) {
        // Each Upgrade header sets the flag anew, so only the last one decides.
        head.websocket = iequals_ascii(value, "websocket");
      } else if (iequals_ascii(name, "sec-websocket-key")) {
        head.websocket_key = std::string(value);
      } else if (iequals_ascii(name, "sec-websocket-version")) {
        head.websocket_version = std::string(value);
      }
    }
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return head;
}

}  // namespace tarmel::rpc
