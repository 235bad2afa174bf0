#pragma once
// Settings of one HTTP engine (the shared client uses the defaults).

#include <chrono>
#include <string>

namespace tarmel::http_client {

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
};

}  // namespace tarmel::http_client
