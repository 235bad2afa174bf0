#pragma once
// Settings of one HTTP engine (the shared client uses the defaults).

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace tarmel::http_client {

// Largest body of one answer a send holds (decoded bytes, whatever the wire carried): 1 GiB,
// room for the largest documents the program is meant to open (500 MB of JSON) while a few KB
// of compressed bytes cannot make the process hold gigabytes.
inline constexpr std::size_t kDefaultMaxResponseBytes = std::size_t{1} << 30;

// The variable that sets that bound instead (a count of bytes).
inline constexpr const char* kMaxResponseBytesVariable = "TARMEL_MAX_RESPONSE_BYTES";

// The bound a value of TARMEL_MAX_RESPONSE_BYTES names: decimal digits alone, from 1 to 2^48;
// none for anything else.
std::optional<std::size_t> parse_max_response_bytes(const char* value);

struct ClientSettings {
  std::string user_agent = "Tarmel/0.4.0 (libcurl)";
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds total_timeout{60'000};
  long max_redirects = 10;
  // libcurl keeps one cache for the whole engine; it holds at most this many idle
  // connections (eight per host for a handful of hosts).
  long max_cached_connections = 64;
  // Idle connections older than this are not reused.
  std::chrono::seconds max_idle_age{90};
  // Trusted roots for https; the system bundle unless a test points elsewhere.
  std::string ca_bundle = "/etc/ssl/certs/ca-certificates.crt";
  // Bound on the body of a send's answer (see kDefaultMaxResponseBytes).
  std::size_t max_response_bytes = kDefaultMaxResponseBytes;
};

}  // namespace tarmel::http_client
