#pragma once
// Where updates come from and which package addresses, checksums and version texts the
// installer accepts.

#include <optional>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace tarmel::updater {

// The maker's update host (a build setting) and the built-in manifest address on it.
std::string_view update_host();
std::string_view builtin_manifest_url();

// The value of TARMEL_UPDATE_URL when it is set to valid UTF-8 (any value, even empty);
// none otherwise.
std::optional<std::string> update_url_override();

// The manifest address: the override when it is not blank (used untrimmed), else the
// built-in one.
std::string manifest_url(const std::optional<std::string>& override_value);

// A package address is allowed when it is https on the update host or "www." + that host,
// or, only while `local_allowed` (TARMEL_UPDATE_URL is set), http on 127.0.0.1 or localhost.
bool update_address_allowed(const url::Url& url, bool local_allowed);
bool verify_update_url(std::string_view text, bool local_allowed);

// Where a redirect of the manifest may lead: the manifest address's own scheme and host, or
// an allowed package address.
bool manifest_redirect_allowed(const url::Url& manifest, const url::Url& target,
                               bool local_allowed);

// Trimmed, ASCII letters lower-cased; exactly 64 characters of 0-9 a-f, else none.
std::optional<std::string> normalize_sha256(std::string_view text);

// Only A-Z, a-z, 0-9, "-" and "." are kept, in order; may be empty.
std::string sanitize_version(std::string_view text);

}  // namespace tarmel::updater
