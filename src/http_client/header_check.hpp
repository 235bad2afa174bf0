#pragma once
// Checks on request header names and values, made before anything reaches libcurl (which
// would send a CR LF inside a value as it stands).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http_client/wire_request.hpp"

namespace tarmel::http_client {

// ASCII case-insensitive equality.
bool ascii_iequals(std::string_view a, std::string_view b);

// A header name: one or more token characters (letters, digits and !#$%&'*+-.^_`|~).
bool is_valid_header_name(std::string_view name);

// A header value: visible ASCII (0x20 to 0x7E) and horizontal tab only.
bool is_valid_header_value(std::string_view value);

// True when every header of the list has a valid name and value.
bool headers_are_valid(const std::vector<WireHeader>& headers);

// True when the value is empty or holds only spaces and tabs.
bool is_blank_header_value(std::string_view value);

// Why the request's own Content-Length or Transfer-Encoding headers cannot frame the body
// it will send (a framing that disagrees with the body would leave bytes on a kept-alive
// connection for the next request, or make the server wait for bytes that never come);
// none when they can. The text names what the header says and what the body is.
std::optional<std::string> framing_problem(const WireRequest& request);

}  // namespace tarmel::http_client
