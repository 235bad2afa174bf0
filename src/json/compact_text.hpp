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

// None when `cancelled` answers true (asked about every kCancelStride bytes, inside long
// strings too) or when `json` is not one valid value. The text is written once as it stands;
// where objects repeat a key it is then made once more with the repeats mended, each byte of
// the first text copied at most once, however deep such objects sit in each other. Memory:
// the text made (twice where a key repeats), one offset per member of each object still open,
// and two per member of each object that repeats a key.
std::optional<std::string> compact_text(std::string_view json, InputKind kind,
                                        const CancelCheck& cancelled = {});

// The contents of a JSON string value (quotes gone, escapes decoded); none when `json` is not
// one valid string, or when `cancelled` answered true while it was read.
std::optional<std::string> string_text(std::string_view json, InputKind kind,
                                       const CancelCheck& cancelled = {});

}  // namespace tarmel::json
