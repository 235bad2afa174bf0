#pragma once
// The path language of body extractors over a parsed JSON body.
//
//   $            the whole body (optional at the start)
//   .key         a member (runs up to the next "." or "["; ".." looks up the empty key);
//                on an array, digits with an optional "+" select an element
//   ['key']      a quoted member key ("…" or '…'; a backslash takes the next character as is)
//   [n]          an array element; "+n" and "-n" allowed, negative counts from the end
//
// A step after "]" needs no dot ("items[0]name"). A trailing "." is ignored.

#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace tarmel::env {

// The value the path reaches, or nullptr when a step does not match. The path is trimmed
// first; a blank path reaches nothing.
const json::Value* find_body_path(const json::Value& root, std::string_view path);

// A reached value as extractor text: null gives none; booleans "true"/"false"; numbers as
// the JSON writer writes them; strings without quotes or escapes; arrays and objects as
// compact JSON.
std::optional<std::string> extracted_text(const json::Value& value);

}  // namespace tarmel::env
