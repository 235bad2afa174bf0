/*
 * Splits a raw URL (its query already cut off) into Postman's URL parts, peeling them from the
 * outside in. The fragment comes off at the first "#", the protocol before "://", and the
 * authority up to the first "/". Credentials come before the last "@", and the port after the last
 * ":" not followed by "]". Host labels are then split on "." and path segments on "/". Every
 * search goes through find_outside, so a "{{name}}" reference is stepped over as one unit.
 */
#include "exporter/postman_url.hpp"

namespace tarmel::exporter {
namespace {

// Position of the first `sep` at or after `from` that is not inside a "{{...}}" reference.
std::size_t find_outside(std::string_view s, std::string_view sep, std::size_t from = 0) {
  for (std::size_t i = from; i < s.size();) {
    // A closed reference is skipped whole. In "{{a/b}}/x" searched for "/", the slash at position
    // 7 is found, not the one at 3.
    if (s.compare(i, 2, "{{") == 0) {
      std::size_t close = s.find("}}", i + 2);
      // "{{" without its "}}" is plain text, as it is for Postman.
      if (close != std::string_view::npos &&
          s.substr(i + 2, close - i - 2).find('{') == std::string_view::npos) {
        i = close + 2;
        continue;
      }
    }
    // Near the end, compare sees a shorter remainder, which cannot equal `sep`.
    if (s.compare(i, sep.size(), sep) == 0) return i;
    ++i;
  }
  return std::string_view::npos;
}

std::size_t rfind_outside(std::string_view s, char sep) {
  std::size_t found = std::string_view::npos;
  // The last match is found by repeated forward scans, because a backward scan could not tell
  // whether a character sits inside a reference.
  for (std::size_t at = find_outside(s, std::string_view(&sep, 1)); at != std::string_view::npos;
       at = find_outside(s, std::string_view(&sep, 1), at + 1)) {
    found = at;
  }
  return found;
}

std::vector<std::string> split_outside(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = find_outside(s, std::string_view(&sep, 1), start);
    // Empty pieces are kept: "a..b" gives ["a","","b"], and an empty input gives one empty string.
    out.emplace_back(
        s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

}  // namespace

PostmanUrlParts split_postman_url(std::string_view url) {
  PostmanUrlParts parts;
  std::string_view rest = url;
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  if (std::size_t at = find_outside(rest, "#"); at != std::string_view::npos) {
    parts.hash = std::string(rest.substr(at + 1));
    rest = rest.substr(0, at);
  }
  if (std::size_t at = find_outside(rest, "://"); at != std::string_view::npos) {
    parts.protocol = std::string(rest.substr(0, at));
    rest.remove_prefix(at + 3);
  }
  std::size_t slash = find_outside(rest, "/");
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  // The last "@" ends the credentials, and the user ends at their first ":". So "u:p@ss@h" gives
  // user "u", password "p@ss" and host "h".
  if (std::size_t at = rfind_outside(authority, '@'); at != std::string_view::npos) {
    std::string_view credentials = authority.substr(0, at);
    std::size_t colon = find_outside(credentials, ":");
    parts.user = std::string(credentials.substr(0, colon));
    if (colon != std::string_view::npos)
      parts.password = std::string(credentials.substr(colon + 1));
    authority.remove_prefix(at + 1);
  }
  std::size_t colon = rfind_outside(authority, ':');
  std::size_t bracket = rfind_outside(authority, ']');
  // A colon counts only after the last "]", so "[::1]" has no port while "[::1]:80" has the port
  // "80".
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    parts.port = std::string(authority.substr(colon + 1));
    authority = authority.substr(0, colon);
  }
  if (!authority.empty()) parts.host = split_outside(authority, '.');
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // A trailing slash alone still yields a path: "h/" gives path [""], while "h" gives none.
  if (!path.empty() || slash != std::string_view::npos) parts.path = split_outside(path, '/');
  return parts;
}

}  // namespace tarmel::exporter
