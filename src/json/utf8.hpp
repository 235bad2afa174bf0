#pragma once
// UTF-8 validation and the lossy conversion used wherever outside bytes become text.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarmel::json {

inline constexpr std::string_view replacement_character = "\xEF\xBF\xBD";  // U+FFFD

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// Length of the longest valid UTF-8 prefix.
std::size_t valid_utf8_prefix(std::string_view bytes);

// Replaces every ill-formed sequence by U+FFFD, one per maximal subpart (the WHATWG/Unicode
// "best practice" decoding); valid input comes back unchanged.
std::string to_utf8_lossy(std::string_view bytes);
std::string to_utf8_lossy(std::string&& bytes);  // no copy when already valid
void append_utf8_lossy(std::string& out, std::string_view bytes);
// Bytes of to_utf8_lossy(bytes), counted without making the text (each replacement takes 3).
std::size_t utf8_lossy_size(std::string_view bytes);

// Appends the UTF-8 encoding of a Unicode scalar value (U+FFFD for a surrogate or a value
// above U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

}  // namespace tarmel::json
