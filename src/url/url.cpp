/*
 * Url's public methods. Parsing goes to detail::parse_url, with or without a base. Serialisation
 * rebuilds the text from the stored parts: scheme, credentials, host and port, path, query and
 * fragment. The setters percent-encode what they store, and removing a query or fragment may trim
 * an opaque path.
 */
#include "url/url.hpp"

#include "url/detail/parser.hpp"
#include "url/detail/percent.hpp"
#include "url/form_urlencoded.hpp"

namespace tarmel::url {

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

Result<Url> Url::parse(std::string_view input) {
  return detail::parse_url(input, nullptr);
}

Result<Url> Url::parse(std::string_view input, const Url& base) {
  return detail::parse_url(input, &base);
}

bool Url::is_special() const {
  return is_special_scheme(scheme_);
}

std::optional<std::uint16_t> Url::port_or_known_default() const {
  // port_ holds only a port that differs from the scheme's default, so an absent one falls back to
  // it.
  if (port_) return port_;
  return default_port(scheme_);
}

std::string Url::host_with_port() const {
  std::string out = host_;
  // Host "example.com" with port 8080 gives "example.com:8080".
  if (port_) out += ":" + std::to_string(*port_);
  return out;
}

std::string Url::path() const {
  // An opaque path is stored whole in opaque_, and path_ is then empty.
  if (opaque_path_) return opaque_;
  std::string out;
  // Each segment gets a leading "/": {"a", "b"} gives "/a/b", and no segments give "".
  for (const auto& segment : path_) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

std::string Url::path_and_query() const {
  std::string out = path();
  if (query_) out += "?" + *query_;
  return out;
}

std::string Url::href_without_fragment() const {
  std::string out = scheme_;
  out.push_back(':');
  if (has_host()) {
    out += "//";
    // "@" comes only with credentials; an empty username with password "pw" gives ":pw@".
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out.push_back('@');
    }
    out += host_with_port();
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    out += "/.";
  }
  out += path();
  if (query_) out += "?" + *query_;
  return out;
}

std::string Url::href() const {
  std::string out = href_without_fragment();
  if (fragment_) out += "#" + *fragment_;
  return out;
}

void Url::strip_trailing_spaces_from_opaque_path() {
  // Trailing spaces go only when the opaque path would end the href, with no query or fragment
  // after it.
  if (!opaque_path_ || fragment_ || query_) return;
  while (!opaque_.empty() && opaque_.back() == ' ') opaque_.pop_back();
}

void Url::set_query(std::optional<std::string_view> query) {
  if (!query) {
    query_.reset();
    strip_trailing_spaces_from_opaque_path();
    return;
  }
  std::string q;
  // Special URLs also encode "'", using the SpecialQuery set.
  detail::append_encoded(q, *query,
                         is_special() ? detail::EncodeSet::SpecialQuery : detail::EncodeSet::Query);
  query_ = std::move(q);
}

void Url::set_fragment(std::optional<std::string_view> fragment) {
  if (!fragment) {
    fragment_.reset();
    strip_trailing_spaces_from_opaque_path();
    return;
  }
  std::string f;
  detail::append_encoded(f, *fragment, detail::EncodeSet::Fragment);
  fragment_ = std::move(f);
}

void Url::append_query_pair(std::string_view name, std::string_view value) {
  // A missing query becomes an empty one, so the first pair has no "&" before it, as with an
  // existing empty query.
  std::string& q = query_ ? *query_ : query_.emplace();
  if (!q.empty()) q.push_back('&');
  form_urlencode_append(q, name);
  q.push_back('=');
  form_urlencode_append(q, value);
}

void Url::append_query_pairs(std::span<const QueryPair> pairs) {
  for (const auto& [name, value] : pairs) append_query_pair(name, value);
}

}  // namespace tarmel::url
