#pragma once
// Reading a method name the way a user or another tool may have typed it.

#include <optional>
#include <string_view>

#include "model/request.hpp"

namespace tarmel {

// The text trimmed and its ASCII letters upper-cased, matched against the method spellings
// (GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS, SSE, WS); none for any other text.
std::optional<HttpMethod> normalize_method(std::string_view text);

}  // namespace tarmel
