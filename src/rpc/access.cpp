/*
 * Access checks for the local RPC endpoint. is_own_origin requires a single Host and every Origin
 * to name this machine at the given port over http. page_request_has_token looks for the expected
 * token in the head or in a "t=" query parameter. Tokens are compared without stopping at the
 * first differing byte.
 */
#include "rpc/access.hpp"

#include <string>

namespace tarmel::rpc {
namespace {

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// "127.0.0.1:{port}" or "localhost:{port}" (the name in any letter case).
bool is_own_authority(std::string_view authority, std::uint16_t port) {
  // With port 8080 the suffix is ":8080". "localhost:8080" passes, while ":8080" alone fails the
  // size test and "localhost:80800" fails the suffix test.
  const std::string suffix = ":" + std::to_string(port);
  if (authority.size() <= suffix.size() ||
      authority.substr(authority.size() - suffix.size()) != suffix) {
    return false;
  }
  std::string_view name = authority.substr(0, authority.size() - suffix.size());
  // Only these two names pass; "[::1]" and other 127.x addresses do not.
  return name == "127.0.0.1" || iequals_ascii(name, "localhost");
}

}  // namespace

bool token_equals(std::string_view received, std::string_view expected) {
  // Every byte of the expected token is looked at, whatever the received one holds.
  unsigned diff = received.size() == expected.size() ? 0u : 1u;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const char r = i < received.size() ? received[i] : '\0';
    diff |= static_cast<unsigned char>(r ^ expected[i]);
  }
  // An empty expected token never matches, not even an empty received one.
  return diff == 0 && !expected.empty();
}

bool is_own_origin(const RequestHead& head, std::uint16_t port) {
  // Zero or several Host values fail, but a request with no Origin at all passes.
  if (head.hosts.size() != 1 || !is_own_authority(head.hosts.front(), port)) return false;
  for (const auto& origin : head.origins) {
    std::string_view o = origin;
    constexpr std::string_view scheme = "http://";
    if (o.size() <= scheme.size() || !iequals_ascii(o.substr(0, scheme.size()), scheme) ||
        !is_own_authority(o.substr(scheme.size()), port)) {
      return false;
    }
  }
  return true;
}

bool page_request_has_token(const RequestHead& head, std::string_view token) {
  // The head token and every "t=" pair are all checked, with no early exit after a match. A "t="
  // with an empty value is skipped by the size test.
  bool found = !head.token.empty() && token_equals(head.token, token);
  std::string_view path = head.path;
  auto q = path.find('?');
  if (q == std::string_view::npos) return found;
  std::string_view query = path.substr(q + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (pair.size() > 2 && pair.substr(0, 2) == "t=" && token_equals(pair.substr(2), token)) {
      found = true;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return found;
}

}  // namespace tarmel::rpc
