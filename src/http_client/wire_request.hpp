#pragma once
// One request exactly as it goes on the wire: method, full URL, headers in order, body bytes.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tarmel::http_client {

struct WireHeader {
  std::string name;
  std::string value;
};

struct WireRequest {
  std::string method = "GET";  // GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS
  std::string url;             // absolute http or https URL, already serialised
  // Sent in this order after the engine's own (Host, User-Agent, Accept, Accept-Encoding);
  // a header of the same name as one of those replaces it. Names and values must have
  // passed validate_header (header_check.hpp).
  std::vector<WireHeader> headers;
  std::optional<std::string> body;  // none: no body at all
  // Replaces the engine's total time limit for this request (streams use a long one).
  std::optional<std::chrono::milliseconds> total_timeout;
  // Largest body (after decoding) the caller takes; a longer one, or one announced longer,
  // ends the exchange with `body_failed` and `body_limit_exceeded`. None: no limit.
  std::optional<std::size_t> max_body_bytes;
  // When set, every redirect's target (absolute, as resolved from the Location header) is
  // passed here before it is followed. It gives the address to request instead (its own
  // serialisation of the same target), or a failure text that ends the exchange with
  // `redirect_failed` and that text as the detail.
  std::function<Result<std::string>(const std::string& target)> redirect_check;
};

}  // namespace tarmel::http_client
