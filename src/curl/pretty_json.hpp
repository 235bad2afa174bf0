#pragma once
// A JSON body shown indented, written straight from its text.

#include <cstddef>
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

// As above when the indented text takes at most `limit` bytes; past it none, and
// `*too_large` (when given) is set: the text is one JSON value whose indented form would pass
// the limit. The size is found first, without writing, so a text that passes it is only read.
std::optional<std::string> pretty_json(std::string_view text, std::size_t limit, bool* too_large);

}  // namespace tarmel::curl
