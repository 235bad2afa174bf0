#include "updater/update_source.hpp"

#include <cstdlib>

#include "base/unicode.hpp"
#include "json/utf8.hpp"
#include "url/url.hpp"

#ifndef TARMEL_UPDATE_HOST
#define TARMEL_UPDATE_HOST "velquor.com"
#endif
#ifndef TARMEL_UPDATE_MANIFEST_URL
#define TARMEL_UPDATE_MANIFEST_URL "https://" TARMEL_UPDATE_HOST "/tarmel/latest.json"
#endif

namespace tarmel::updater {

std::string_view update_host() {
  return TARMEL_UPDATE_HOST;
}

std::string_view builtin_manifest_url() {
  return TARMEL_UPDATE_MANIFEST_URL;
}

std::optional<std::string> update_url_override() {
  const char* v = std::getenv("TARMEL_UPDATE_URL");
  // An unset value, or one that is not valid UTF-8, counts as no override.
  if (v == nullptr || !json::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::string manifest_url(const std::optional<std::string>& override_value) {
  // A blank override falls back to the built-in address.
  if (override_value && !is_blank(*override_value)) return *override_value;
  return std::string(builtin_manifest_url());
}

bool update_address_allowed(const url::Url& url, bool local_allowed) {
  if (!url.has_host()) return false;
  const std::string& host = url.host();
  if (url.scheme() == "https") {
    const std::string_view domain = update_host();
    return host == domain || (host.size() == domain.size() + 4 && host.starts_with("www.") &&
                              std::string_view(host).substr(4) == domain);
  }
  // Plain http is accepted only for the loopback names, and only when local_allowed is true.
  if (url.scheme() == "http" && local_allowed) return host == "127.0.0.1" || host == "localhost";
  return false;
}

bool verify_update_url(std::string_view text, bool local_allowed) {
  auto url = url::Url::parse(text);
  return url && update_address_allowed(*url, local_allowed);
}

bool manifest_redirect_allowed(const url::Url& manifest, const url::Url& target,
                               bool local_allowed) {
  // A redirect that stays on the manifest's own scheme and host passes even when that host would
  // fail the update-address check.
  const bool same_place = target.scheme() == manifest.scheme() && target.has_host() &&
                          manifest.has_host() && target.host() == manifest.host();
  return same_place || update_address_allowed(target, local_allowed);
}

std::optional<std::string> normalize_sha256(std::string_view text) {
  text = trim(text);
  // The text must be exactly 64 characters after trimming. Upper case is lowered, so hex digests
  // that differ only in letter case give the same result. Any non-hex character refuses the whole
  // text.
  if (text.size() != 64) return std::nullopt;
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return out;
}

std::string sanitize_version(std::string_view text) {
  std::string out;
  // Only ASCII letters, digits, '-' and '.' are kept, so "v1.2 beta" becomes "v1.2beta".
  for (char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.')
      out += c;
  }
  return out;
}

}  // namespace tarmel::updater
