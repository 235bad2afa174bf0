#pragma once
// Checks on request header names and values, made before anything reaches libcurl (which
// would send a CR LF inside a value as it stands).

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

}  // namespace tarmel::http_client
