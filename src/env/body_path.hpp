#pragma once
// The path language of body extractors.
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

#include "json/path_reader.hpp"

namespace tarmel::env {

// The steps of a path, for json::read_paths. None when the path can reach nothing: blank
// after trimming, or a bracket step that is unclosed or malformed.
std::optional<json::Path> parse_body_path(std::string_view path);

// A reached value as extractor text: null gives none; booleans "true"/"false"; numbers as
// the JSON writer writes them; strings without quotes or escapes; arrays and objects as
// compact JSON. None as well when `cancelled` answered true while the text was made.
std::optional<std::string> extracted_text(const json::Found& value, json::InputKind kind,
                                          const json::CancelCheck& cancelled = {});

}  // namespace tarmel::env
