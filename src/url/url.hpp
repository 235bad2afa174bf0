#pragma once
// URLs parsed and serialised by the rules of the WHATWG URL Standard (the same results as a
// browser's URL object): special schemes http, https, ws, wss, ftp and file, other schemes
// with hosts or opaque paths, IPv4/IPv6 hosts, international domain names (UTS #46),
// relative references against a base.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace tarmel::url {

namespace detail {
class Parser;
}

enum class HostKind {
  None,    // no host (e.g. "mailto:x", "sc:/p")
  Empty,   // the empty host ("file:///p", "sc:///p")
  Domain,  // a domain, ASCII lower case, IDNA applied (special schemes)
  Ipv4,
  Ipv6,
  Opaque,  // host of a non-special URL, percent-encoded as written
};

using QueryPair = std::pair<std::string, std::string>;

class Url {
 public:
  // Parses an absolute URL. Failure texts: see url/errors.hpp ("invalid port number",
  // "empty host", "relative URL without a base", ...). Never throws on bad input.
  static Result<Url> parse(std::string_view input);
  // Parses `input` relative to `base`.
  static Result<Url> parse(std::string_view input, const Url& base);

  // The serialisation ("href").
  std::string href() const;
  std::string href_without_fragment() const;

  // Lower-case scheme without ":".
  const std::string& scheme() const { return scheme_; }
  bool is_special() const;
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }

  bool has_host() const { return host_kind_ != HostKind::None; }
  HostKind host_kind() const { return host_kind_; }
  // The serialised host: "example.com", "127.0.0.1", "[::1]", "" for the empty host; the
  // empty text when there is no host (see has_host()).
  const std::string& host() const { return host_; }
  // The port written in the URL, none when absent or equal to the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }
  // port(), else the scheme's default (http/ws 80, https/wss 443, ftp 21).
  std::optional<std::uint16_t> port_or_known_default() const;
  // host() followed by ":" and port() when there is one.
  std::string host_with_port() const;

  bool has_opaque_path() const { return opaque_path_; }
  // The serialised path ("/a/b", "" or an opaque path).
  std::string path() const;
  // The path's segments (empty for an opaque path).
  const std::vector<std::string>& path_segments() const { return path_; }

  // Query and fragment without their "?" / "#"; none when absent.
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // Path and query as a request target ("/p?q").
  std::string path_and_query() const;

  // Replaces the query (text without "?"; percent-encoded as the parser would), or removes it.
  void set_query(std::optional<std::string_view> query);
  // Replaces the fragment (text without "#"), or removes it.
  void set_fragment(std::optional<std::string_view> fragment);

  // Appends name=value pairs to the query with the application/x-www-form-urlencoded
  // serialiser: "&" before a pair when the query is not empty; an existing query stays in
  // front and the fragment after. No pairs: nothing changes.
  void append_query_pairs(std::span<const QueryPair> pairs);
  void append_query_pair(std::string_view name, std::string_view value);

  friend bool operator==(const Url&, const Url&) = default;

 private:
  friend class detail::Parser;
  void strip_trailing_spaces_from_opaque_path();

  std::string scheme_;
  std::string username_;
  std::string password_;
  HostKind host_kind_ = HostKind::None;
  std::string host_;
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::string opaque_;
  std::vector<std::string> path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The default port of a special scheme (http/ws 80, https/wss 443, ftp 21), else none.
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

}  // namespace tarmel::url
