#pragma once
// Sending one resolved request over the shared client and capturing the whole answer as a
// response record with its phase timings.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "http_client/http_client.hpp"
#include "http_client/wire_request.hpp"
#include "model/request.hpp"
#include "model/response.hpp"
#include "url/url.hpp"

namespace tarmel::http_client {

// A request after variable resolution: what is left to do is building the body and sending.
struct ResolvedSend {
  ApiRequest request;               // resolved form: active rows only, texts substituted
  url::Url target;                  // the full URL with its query
  std::vector<WireHeader> headers;  // the header rows, then the authorisation, in order
  bool content_type_given = false;  // a header row named Content-Type was among them
  std::optional<std::chrono::milliseconds> total_timeout;  // replaces the client's limit
};

// The wire method of a request method (the two stream kinds go out as GET).
const char* wire_method(HttpMethod method);

// The form rows as the body the send puts on the wire: each key and value form-urlencoded,
// "key=value" joined by "&".
std::string form_urlencoded_body(const std::vector<KeyValue>& rows);

// The request as it goes on the wire: method, URL, headers with the body's Content-Type,
// and the body (attachments read on the client's blocking pool). Fails with
// "Cannot read attachment `{}`: {}".
boost::asio::awaitable<Result<WireRequest>> build_wire_request(HttpClient& client,
                                                               const ResolvedSend& send);

// Sends and captures. Failures come back as their user-facing texts; an answer whose body
// passes the client's max_response_bytes fails with body_too_large_text. The body's texts are
// made here, off the engine, in steps an abort of the calling task ends at once.
boost::asio::awaitable<Result<ResponseRecord>> send_resolved(HttpClient& client, ResolvedSend send);

}  // namespace tarmel::http_client
