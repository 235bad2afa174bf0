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

// The size of to_utf8_lossy(bytes) and whether the bytes are already that text, in one pass.
// Validity is told apart from the size: an ill-formed sequence of three bytes takes as many
// as its replacement does.
struct Utf8LossyMeasure {
  std::size_t size = 0;
  bool valid = true;
};
Utf8LossyMeasure measure_utf8_lossy(std::string_view bytes);

// Where a step of a lossy text made piece by piece may end when it starts at `at` and should
// take about `step` bytes: at `at + step` (or the end), moved past up to three continuation
// bytes so that no sequence begun inside the step is cut. Each step then decodes as it would
// within the whole, and the pieces joined equal to_utf8_lossy(bytes). `step` is at least 1.
std::size_t utf8_lossy_step_end(std::string_view bytes, std::size_t at, std::size_t step);

// Appends the UTF-8 encoding of a Unicode scalar value (U+FFFD for a surrogate or a value
// above U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

}  // namespace tarmel::json
