#pragma once
// Parsing JSON into a value tree. A key repeated in one object keeps the later value at the
// first key's position. Nesting counts against the reader's limit.

#include <string_view>

#include "json/error.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"

namespace tarmel::json {

// Whole documents: white space around the one value, nothing else.
Result<Value> parse_str(std::string_view text);     // text input
Result<Value> parse_slice(std::string_view bytes);  // bytes input (strings checked for UTF-8)

// One value at the reader's position (white space skipped first).
bool parse_value(Reader& r, Value& out);

// Kept content: as parse_value, but a key repeated in one object is kept twice (in input
// order) so that a record reader working on the content still sees the repetition.
bool parse_content(Reader& r, Value& out);

}  // namespace tarmel::json
