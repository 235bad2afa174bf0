/*
 * Turns a setting's text into the response-body bound by handing it to the shared byte-count
 * parser.
 */
#include "http_client/client_settings.hpp"

#include "base/text.hpp"

namespace tarmel::http_client {

std::optional<std::size_t> parse_max_response_bytes(const char* value) {
  return parse_byte_count(value);
}

}  // namespace tarmel::http_client
