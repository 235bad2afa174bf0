#pragma once
// The standard reason phrase of an HTTP status code, whatever phrase the server sent.

#include <string_view>

namespace tarmel::http_client {

// "OK" for 200, "Not Found" for 404, ...; "" for a code without a standard phrase.
std::string_view standard_reason_phrase(long code);

}  // namespace tarmel::http_client
