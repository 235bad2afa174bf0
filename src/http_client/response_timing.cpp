/*
 * Splits one exchange's instants into the phases of a response timing: total, wait for the head,
 * download, and for a new connection the DNS, TCP and TLS parts. Connect and lookup records count
 * only when they fall between the exchange's start and the head. All results are rounded to two
 * decimals.
 */
#include "http_client/response_timing.hpp"

#include <algorithm>
#include <cmath>

namespace tarmel::http_client {

double r2(double x) {
  return std::round(x * 100.0) / 100.0;
}

ResponseTiming derive_response_timing(const TimingInputs& in) {
  const ExchangeInstants& t = in.instants;
  ResponseTiming out;
  const double total = elapsed_ms(t.start, t.end);
  const double download = elapsed_ms(t.head, t.end);
  const double wait = elapsed_ms(t.start, t.head);

  std::optional<ConnectTiming> connect;
  // A connect record outside this exchange's start-to-head window belongs to an earlier exchange.
  // Without one, the connection counts as reused and ttfb is the whole wait.
  if (in.connect && in.connect->started_at >= t.start && in.connect->finished_at <= t.head)
    connect = in.connect;
  std::optional<DnsTiming> dns;
  if (in.dns && in.dns->resolved_at >= t.start && in.dns->resolved_at <= t.head) dns = in.dns;

  if (!connect) {
    out.connection_reused = true;
    out.ttfb_ms = r2(wait);
  } else {
    out.connection_reused = false;
    const double dns_ms = dns ? dns->elapsed_ms : 0.0;
    out.dns_ms = r2(dns_ms);
    // This is a fixed 56/44 split of the connect time left after the lookup, clamped at zero. For
    // example, connect 100 ms and dns 20 ms leave 80 ms, which becomes tls 44.8 and tcp 35.2.
    const double rest = std::max(connect->elapsed_ms - dns_ms, 0.0);
    if (in.tls_hint) {
      out.tls_ms = r2(rest * 0.56);
      out.tcp_ms = r2(rest * 0.44);
    } else {
      out.tcp_ms = r2(rest);
    }
    out.ttfb_ms = r2(elapsed_ms(connect->finished_at, t.head));
  }
  out.download_ms = r2(download);
  out.total_ms = r2(total);
  out.http_version = in.http_version;
  if (!in.peer_address.empty()) {
    out.remote_addr = in.peer_address;
  } else if (connect && dns && dns->first_address) {
    out.remote_addr = *dns->first_address;
  }
  out.tls_secured = in.tls_hint;
  return out;
}

std::string format_peer_address(const std::string& ip, long port) {
  if (ip.empty()) return "";
  // Any colon marks an IPv6 address, which is bracketed so the port stays separable: "::1" with
  // port 443 gives "[::1]:443".
  const bool v6 = ip.find(':') != std::string::npos;
  return (v6 ? "[" + ip + "]" : ip) + ":" + std::to_string(port);
}

}  // namespace tarmel::http_client
