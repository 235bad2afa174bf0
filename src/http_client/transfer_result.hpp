#pragma once
// What the engine reports for one exchange.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/large_buffer.hpp"
#include "base/time.hpp"

namespace tarmel::http_client {

enum class TransferStatus {
  completed,           // a response (any status code) with its whole body
  cancelled,           // aborted by the caller
  timed_out,           // a time limit reached (with head_received: while the body came)
  connect_failed,      // name lookup, TCP or TLS set-up failed
  too_many_redirects,  // the redirect limit was passed
  redirect_failed,     // a redirect could not be followed (bad location, other scheme)
  send_failed,         // the request could not be sent or the head not read
  invalid_request,     // libcurl refused the request itself
  bad_framing,         // the request's Content-Length or Transfer-Encoding disagrees with its body
  body_failed,         // the head arrived, reading or decoding the body failed
  // The request was written, then the (reused) connection ended with no answer; it is not
  // sent again, as the server may have acted on it.
  closed_before_answer,
};

// One response header line as received: name and value bytes, value without the
// surrounding white space.
struct RawHeader {
  std::string name;
  std::string value;
};

// libcurl's own per-transfer figures, microseconds from the start of the transfer.
struct TransferTimes {
  std::int64_t namelookup_us = 0;
  std::int64_t connect_us = 0;
  std::int64_t appconnect_us = 0;  // 0 without TLS
  std::int64_t pretransfer_us = 0;
  std::int64_t starttransfer_us = 0;
  std::int64_t total_us = 0;
};

struct TransferResult {
  TransferStatus status = TransferStatus::cancelled;
  std::string detail;      // libcurl's description of a failure (diagnostics only)
  std::string failed_url;  // the URL a failure concerns

  long status_code = 0;
  std::string http_version;        // "HTTP/1.1", "HTTP/1.0", ...
  std::vector<RawHeader> headers;  // the final response's, in arrival order
  // How many of `headers`, at their end, came as trailers after a chunked body: they are shown
  // with the head's fields but never merged into it (no trailer names a coding).
  std::size_t trailer_fields = 0;
  // The body bytes: as they came from the engine (still in their Content-Encoding), decoded once
  // the caller's task has undone it (decode_answer). Making text or anything else of them is the
  // caller's work, done off the engine (which only moves bytes).
  GrowingBytes body;
  // Set when the body's Content-Encoding is one this program does not decode: the body is then
  // the bytes that came.
  std::string decoding_note;
  std::string effective_url;  // URL of the final response
  long redirect_count = 0;

  TransferTimes times;
  MonoInstant start{};  // just before the transfer was handed to libcurl
  MonoInstant head{};   // when the final response head was complete
  MonoInstant end{};    // when the body was complete
  bool head_received = false;
  bool body_limit_exceeded = false;  // the body passed the request's max_body_bytes
  bool body_cut_short = false;       // the connection ended before the whole body came

  bool connection_reused = false;  // no new connection was made for this exchange
  std::string peer_ip;             // "" when unknown
  long peer_port = 0;
  std::optional<std::size_t> cert_der_length;  // server certificate size, TLS only
  std::string cert_subject;

  bool ok() const { return status == TransferStatus::completed; }
};

}  // namespace tarmel::http_client
