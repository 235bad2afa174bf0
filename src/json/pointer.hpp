#pragma once
// JSON Pointer (RFC 6901) lookups in a value tree. A lookup never throws: a malformed
// pointer, a missing member or an index out of range gives nullptr.

#include <string>
#include <string_view>

#include "json/value.hpp"

namespace tarmel::json {

// "" is the whole document; otherwise the pointer starts with "/" and each reference token
// has "~1" for "/" and "~0" for "~" (any other "~" makes the pointer malformed). An array
// index is "0" or digits without a leading zero; "-" (past the end) never finds anything.
const Value* pointer(const Value& root, std::string_view ptr);
Value* pointer(Value& root, std::string_view ptr);

// Builds a pointer from already-unescaped tokens (escapes "~" and "/").
std::string pointer_escape_token(std::string_view token);

}  // namespace tarmel::json
