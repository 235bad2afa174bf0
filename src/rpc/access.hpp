#pragma once

#include <cstdint>
#include <string_view>

#include "rpc/http_head.hpp"

namespace tarmel::rpc {

// Compares two texts in time that depends only on their lengths, not their contents.
bool token_equals(std::string_view received, std::string_view expected);

// The request comes from this program's own page: exactly one Host, naming
// 127.0.0.1:{port} or localhost:{port}, and every Origin (if any) is
// http://127.0.0.1:{port} or http://localhost:{port}.
bool is_own_origin(const RequestHead& head, std::uint16_t port);

// The page request proves the token: a `t` parameter in the query of `path` or the token
// header equals `token`.
bool page_request_has_token(const RequestHead& head, std::string_view token);

}  // namespace tarmel::rpc
