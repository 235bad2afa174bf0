#pragma once
// The compact text of one value given as JSON text, made straight from the text: the same
// text to_compact writes for the parsed value (strings escaped again, numbers as the writer
// writes them, a repeated key holding its last value at its first place), without the tree.
// Meant for the values read_paths finds.

#include <optional>
#include <string>
#include <string_view>

#include "json/path_reader.hpp"
#include "json/reader.hpp"

namespace tarmel::json {

// None when `cancelled` answers true (asked about every kCancelStride bytes) or when `json`
// is not one valid value. Memory: the text made, and while an object is written, one offset
// per member of each object still open (objects with a repeated key are made again once,
// when they close).
std::optional<std::string> compact_text(std::string_view json, InputKind kind,
                                        const CancelCheck& cancelled = {});

// The contents of a JSON string value (quotes gone, escapes decoded); none when `json` is not
// one valid string.
std::optional<std::string> string_text(std::string_view json, InputKind kind);

}  // namespace tarmel::json
