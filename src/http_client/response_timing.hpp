#pragma once
// The phase timings of one response, derived from the instants of its exchange and the
// lookup and connection records that fall inside it.

#include <optional>
#include <string>

#include "base/time.hpp"
#include "http_client/timing_tables.hpp"
#include "model/response.hpp"

namespace tarmel::http_client {

// round(x * 100) / 100, halves away from zero.
double r2(double x);

struct ExchangeInstants {
  MonoInstant start{};  // just before the request was handed to the engine
  MonoInstant head{};   // the response head had arrived
  MonoInstant end{};    // the body was complete
};

struct TimingInputs {
  ExchangeInstants instants;
  // Candidate records; each is used only when it lies inside [start, head].
  std::optional<ConnectTiming> connect;
  std::optional<DnsTiming> dns;
  bool tls_hint = false;     // the request or final URL is https
  std::string http_version;  // "HTTP/1.1", ...
  std::string peer_address;  // "ip:port" / "[ipv6]:port" as reported, or ""
};

ResponseTiming derive_response_timing(const TimingInputs& in);

// "ip:port", with an IPv6 address in square brackets; "" without an address.
std::string format_peer_address(const std::string& ip, long port);

}  // namespace tarmel::http_client
