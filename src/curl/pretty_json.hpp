#pragma once
// A JSON body shown indented, written straight from its text.

#include <optional>
#include <string>
#include <string_view>

namespace tarmel::curl {

// The text's one JSON value written indented exactly as json::write_pretty writes the value
// json::parse_str reads from it (two spaces per level, ": " after keys, numbers and strings
// in the writer's own spelling); none when the text is not one JSON value. Written in one
// pass without a value tree; a text whose objects repeat a key goes through the value tree,
// where the last value takes the first one's place.
std::optional<std::string> pretty_json(std::string_view text);

}  // namespace tarmel::curl
